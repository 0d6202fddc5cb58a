import {
  createContext,
  useContext,
  useState,
  useSyncExternalStore,
  type HTMLAttributes,
  type Key,
  type Ref,
} from 'react';
import Box from '@mui/material/Box';

// A list box for the autocomplete that draws only the rows in view, so that a
// list of thousands of securities stays quick while typing.
//
// The autocomplete moves its highlight by looking the next option up in the
// DOM, so besides the rows in view the list keeps the first and last rows and
// the rows around the highlighted one drawn: every key press (arrows, page
// keys, wrapping) lands on a drawn row, which the autocomplete then scrolls
// into view.

export const OPTION_HEIGHT = 36;
const VISIBLE_ROWS = 8;
const OVERSCAN = 4;
// Page keys move by five rows.
const KEY_REACH = 6;

// One option as the autocomplete hands it over: its props and what to show.
export interface OptionRow {
  props: HTMLAttributes<HTMLLIElement> & { key?: Key };
  code: string;
  name: string;
}

export interface HighlightStore {
  get(): number;
  set(index: number): void;
  subscribe(listener: () => void): () => void;
}

export function createHighlightStore(): HighlightStore {
  let index = -1;
  const listeners = new Set<() => void>();
  return {
    get: () => index,
    set(next) {
      if (next === index) return;
      index = next;
      for (const listener of listeners) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

const idleStore = createHighlightStore();
export const HighlightContext = createContext<HighlightStore>(idleStore);

// The indices to draw, in order.
export function drawnRows(count: number, scrollTop: number, highlighted: number): number[] {
  if (count === 0) return [];
  const viewHeight = Math.min(count, VISIBLE_ROWS) * OPTION_HEIGHT;
  const first = Math.max(0, Math.floor(scrollTop / OPTION_HEIGHT) - OVERSCAN);
  const last = Math.min(count - 1, Math.ceil((scrollTop + viewHeight) / OPTION_HEIGHT) + OVERSCAN);
  const rows = new Set<number>();
  const addRange = (from: number, to: number) => {
    for (let i = Math.max(0, from); i <= Math.min(count - 1, to); i++) rows.add(i);
  };
  addRange(first, last);
  addRange(0, KEY_REACH);
  addRange(count - 1 - KEY_REACH, count - 1);
  if (highlighted >= 0) addRange(highlighted - KEY_REACH, highlighted + KEY_REACH);
  return [...rows].sort((a, b) => a - b);
}

// The autocomplete hands its slot components its own state as `ownerState`;
// it is no attribute of the list element and must not reach the DOM.
type ListboxProps = HTMLAttributes<HTMLElement> & { ref?: Ref<HTMLUListElement>; ownerState?: unknown };

export function VirtualListbox({ children, ref, style, ownerState: _ownerState, ...other }: ListboxProps) {
  const rows = (children ?? []) as OptionRow[];
  const count = rows.length;
  const [scrollTop, setScrollTop] = useState(0);
  const store = useContext(HighlightContext);
  const highlighted = useSyncExternalStore(store.subscribe, store.get);

  return (
    <Box
      component="ul"
      {...other}
      ref={ref}
      style={style}
      onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
      sx={{
        position: 'relative',
        listStyle: 'none',
        m: 0,
        p: 0,
        overflowY: 'auto',
        maxHeight: VISIBLE_ROWS * OPTION_HEIGHT,
        '& .MuiAutocomplete-option': {
          position: 'absolute',
          left: 0,
          right: 0,
          height: OPTION_HEIGHT,
          boxSizing: 'border-box',
          display: 'flex',
          alignItems: 'center',
          px: 2,
          cursor: 'pointer',
          whiteSpace: 'nowrap',
          overflow: 'hidden',
          textOverflow: 'ellipsis',
          fontSize: '0.875rem',
        },
        '& .MuiAutocomplete-option.Mui-focused': { bgcolor: 'action.hover' },
        '& .MuiAutocomplete-option.Mui-focusVisible': { bgcolor: 'action.focus' },
      }}
    >
      <li role="presentation" aria-hidden style={{ height: count * OPTION_HEIGHT }} />
      {drawnRows(count, scrollTop, highlighted).map((index) => {
        // Keyed by position: the autocomplete marks the highlighted row on
        // the element itself, and that element stays with its position.
        const { key: _key, ...props } = rows[index].props;
        return (
          <li key={index} {...props} style={{ top: index * OPTION_HEIGHT }}>
            <Box component="span" sx={{ fontWeight: 600, mr: 1 }}>
              {rows[index].code}
            </Box>
            {rows[index].name}
          </li>
        );
      })}
    </Box>
  );
}
