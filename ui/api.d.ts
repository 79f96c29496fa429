// Types of the command wrapper in api.js.
export interface VantrelEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}
export function invoke<T = any>(
  command: string,
  args?: object | ArrayBuffer | ArrayBufferView,
  options?: { headers?: Record<string, string> },
): Promise<T>;
export function listen<T = any>(event: string, handler: (e: VantrelEvent<T>) => void): Promise<number>;
export function unlisten(id: number): Promise<void>;
