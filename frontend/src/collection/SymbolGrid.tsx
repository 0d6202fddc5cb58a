import { createContext, useContext, useMemo } from 'react';
import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import {
  ClientSideRowModelModule,
  colorSchemeDarkBlue,
  ModuleRegistry,
  themeQuartz,
  type ColDef,
} from 'ag-grid-community';
import { AgGridReact, type CustomCellRendererProps } from 'ag-grid-react';

ModuleRegistry.registerModules([ClientSideRowModelModule]);

// The grid's standard theme in its dark-blue colour scheme.
const gridTheme = themeQuartz.withPart(colorSchemeDarkBlue);

export interface SymbolRow {
  code: string;
  name: string;
}

interface RemoveAction {
  disabled: boolean;
  onRemove: (code: string) => void;
}

const RemoveContext = createContext<RemoveAction>({ disabled: true, onRemove: () => {} });

function RemoveButton({ data }: CustomCellRendererProps<SymbolRow>) {
  const { disabled, onRemove } = useContext(RemoveContext);
  if (!data) return null;
  return (
    <Button size="small" color="error" disabled={disabled} onClick={() => onRemove(data.code)}>
      削除
    </Button>
  );
}

const columnDefs: ColDef<SymbolRow>[] = [
  { headerName: 'コード', field: 'code', width: 100 },
  { headerName: '銘柄名', field: 'name', flex: 1 },
  { headerName: '操作', colId: 'actions', width: 80, cellRenderer: RemoveButton },
];

// Rows stay in list order: no column sorts on a header click.
const defaultColDef: ColDef<SymbolRow> = { sortable: false };

export interface SymbolGridProps {
  rows: SymbolRow[];
  removeDisabled: boolean;
  onRemove: (code: string) => void;
}

// The registered codes, one row each, in list order.
export function SymbolGrid({ rows, removeDisabled, onRemove }: SymbolGridProps) {
  const action = useMemo(() => ({ disabled: removeDisabled, onRemove }), [removeDisabled, onRemove]);
  return (
    <RemoveContext.Provider value={action}>
      <Box sx={{ flexGrow: 1, minHeight: 300, height: 300, display: 'flex', flexDirection: 'column' }}>
        <Box sx={{ flexGrow: 1 }}>
          <AgGridReact<SymbolRow>
            theme={gridTheme}
            rowData={rows}
            columnDefs={columnDefs}
            defaultColDef={defaultColDef}
            getRowId={(params) => String(params.data.code)}
            rowHeight={50}
            overlayComponentParams={{ noRows: { overlayText: '登録銘柄なし' } }}
            suppressCellFocus
            suppressColumnVirtualisation
          />
        </Box>
      </Box>
    </RemoveContext.Provider>
  );
}
