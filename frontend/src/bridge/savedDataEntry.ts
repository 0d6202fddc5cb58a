// One recording of the data folder as `list_saved_data` (and the development
// server's "/api/list_saved_data") lists it; `id` and `filename` are the path
// relative to the data folder.
export interface SavedDataEntry {
  id: string;
  filename: string;
  stock_name: string;
  date: string;
  size: string;
}
