import { useEffect, useState } from 'react';
import { CODE_MAPPING_PATH, parseStockList, type StockListEntry } from './stockList.ts';

export interface StockList {
  stocks: StockListEntry[];
  loading: boolean;
}

// Loads the packaged securities list once per instance. A failure leaves the
// list empty; the pages then show codes without names.
export function useStockList(): StockList {
  const [stocks, setStocks] = useState<StockListEntry[]>([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let active = true;
    (async () => {
      try {
        const response = await fetch(CODE_MAPPING_PATH);
        const entries = parseStockList(await response.text());
        if (active) setStocks(entries);
      } catch (error) {
        console.error('Failed to load stock list:', error);
      } finally {
        if (active) setLoading(false);
      }
    })();
    return () => {
      active = false;
    };
  }, []);

  return { stocks, loading };
}
