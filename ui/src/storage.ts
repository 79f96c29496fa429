// The interface's keys in browser storage ("theme", "setup_done", …); a storage that refuses
// (private mode, full) only loses the preference.
export const storage = {
  get(key: string): string | null {
    try {
      return window.localStorage.getItem(key);
    } catch (_) {
      return null;
    }
  },
  set(key: string, value: string): void {
    try {
      window.localStorage.setItem(key, value);
    } catch (_) {
      // kept for this session only
    }
  },
};
