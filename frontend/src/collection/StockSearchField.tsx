import { useCallback, useMemo, useRef, useState, type ReactNode } from 'react';
import Autocomplete, { type AutocompleteRenderOptionState } from '@mui/material/Autocomplete';
import TextField from '@mui/material/TextField';
import type { StockListEntry } from '../stocks/stockList.ts';
import { foldForSearch } from './collectionText.ts';
import { createHighlightStore, HighlightContext, VirtualListbox, type OptionRow } from './VirtualListbox.tsx';

export interface StockSearchFieldProps {
  stocks: StockListEntry[];
  disabled: boolean;
  // A chosen entry's code, or the typed text confirmed with Enter (trimmed).
  onAdd: (code: string) => void;
}

// An entry as the field offers it. The label and its folded form are made
// once per list: the autocomplete asks for labels of every option at each
// key press, and matching then costs one substring search per entry.
interface StockOption {
  entry: StockListEntry;
  label: string;
  folded: string;
}

const optionLabel = (option: StockOption | string) => (typeof option === 'string' ? option : option.label);

// The add-a-code field: offers every entry of the securities list whose text
// ("code name") contains the typed text, and takes free text too. It keeps
// no value: after a choice it is empty again.
export function StockSearchField({ stocks, disabled, onAdd }: StockSearchFieldProps) {
  const [inputValue, setInputValue] = useState('');
  const highlight = useMemo(() => createHighlightStore(), []);
  const shown = useRef<StockOption[]>([]);

  const options = useMemo(
    () =>
      stocks.map((entry): StockOption => {
        const label = `${entry.code} ${entry.name}`;
        return { entry, label, folded: foldForSearch(label) };
      }),
    [stocks],
  );

  // The typed text is not trimmed for matching.
  const filterOptions = useCallback((candidates: StockOption[], state: { inputValue: string }) => {
    const query = foldForSearch(state.inputValue);
    const result = query === '' ? candidates : candidates.filter((option) => option.folded.includes(query));
    shown.current = result;
    return result;
  }, []);

  // The list box draws the few rows it needs from these; nothing is drawn
  // here for the thousands it does not.
  const renderOption = (
    props: OptionRow['props'],
    option: StockOption,
    _state: AutocompleteRenderOptionState,
  ): ReactNode => {
    const row: OptionRow = { props, code: option.entry.code, name: option.entry.name };
    return row as unknown as ReactNode;
  };

  return (
    <HighlightContext.Provider value={highlight}>
      <Autocomplete
        freeSolo
        clearOnBlur
        blurOnSelect
        disabled={disabled}
        options={options}
        value={null}
        inputValue={inputValue}
        onInputChange={(_event, value) => setInputValue(value)}
        onChange={(_event, value) => {
          if (value === null) return;
          setInputValue('');
          onAdd(typeof value === 'string' ? value.trim() : value.entry.code);
        }}
        onHighlightChange={(_event, option) => {
          highlight.set(option ? shown.current.indexOf(option) : -1);
        }}
        filterOptions={filterOptions}
        getOptionLabel={optionLabel}
        getOptionKey={optionLabel}
        renderOption={renderOption}
        slots={{ listbox: VirtualListbox }}
        renderInput={(params) => (
          <TextField {...params} size="small" label="銘柄を追加..." placeholder="コードまたは銘柄名で検索" />
        )}
      />
    </HighlightContext.Provider>
  );
}
