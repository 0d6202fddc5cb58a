import { useCallback, useMemo, useRef, useState, type ReactNode } from 'react';
import Autocomplete, { type AutocompleteRenderOptionState } from '@mui/material/Autocomplete';
import Box from '@mui/material/Box';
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

const optionLabel = (option: StockListEntry | string) =>
  typeof option === 'string' ? option : `${option.code} ${option.name}`;

// The add-a-code field: offers every entry of the securities list whose text
// contains the typed text, and takes free text too. It keeps no value.
export function StockSearchField({ stocks, disabled, onAdd }: StockSearchFieldProps) {
  const [inputValue, setInputValue] = useState('');
  const highlight = useMemo(createHighlightStore, []);
  const shown = useRef<StockListEntry[]>([]);

  // Folded once per list, not at every key press.
  const folded = useMemo(
    () => new Map(stocks.map((entry) => [entry, foldForSearch(optionLabel(entry))])),
    [stocks],
  );

  const filterOptions = useCallback(
    (options: StockListEntry[], state: { inputValue: string }) => {
      const query = foldForSearch(state.inputValue);
      const result = options.filter((entry) =>
        (folded.get(entry) ?? foldForSearch(optionLabel(entry))).includes(query),
      );
      shown.current = result;
      return result;
    },
    [folded],
  );

  const renderOption = (
    props: OptionRow['props'],
    option: StockListEntry,
    _state: AutocompleteRenderOptionState,
  ): ReactNode => {
    const row: OptionRow = {
      props,
      content: (
        <>
          <Box component="span" sx={{ fontWeight: 600, mr: 1 }}>
            {option.code}
          </Box>
          {option.name}
        </>
      ),
    };
    // The list box draws the rows it needs from these.
    return row as unknown as ReactNode;
  };

  return (
    <HighlightContext.Provider value={highlight}>
      <Autocomplete
        freeSolo
        clearOnBlur
        blurOnSelect
        disabled={disabled}
        options={stocks}
        value={null}
        inputValue={inputValue}
        onInputChange={(_event, value) => setInputValue(value)}
        onChange={(_event, value) => {
          if (value === null) return;
          setInputValue('');
          onAdd(typeof value === 'string' ? value.trim() : value.code);
        }}
        onHighlightChange={(_event, option) => {
          highlight.set(option ? shown.current.indexOf(option) : -1);
        }}
        filterOptions={filterOptions}
        getOptionLabel={optionLabel}
        renderOption={renderOption}
        slots={{ listbox: VirtualListbox }}
        renderInput={(params) => (
          <TextField {...params} size="small" label="銘柄を追加..." placeholder="コードまたは銘柄名で検索" />
        )}
      />
    </HighlightContext.Provider>
  );
}
