// The shell stores the window's bounds when asked; the page asks once a
// move or resize has settled.
export const BOUNDS_DELAY_MS = 500;

/** Calls `save` once the window has been still for 500 ms after a move or resize. */
export function saveBoundsAfterMoves(
  subscribe: (notice: () => void) => (() => void)[],
  save: () => void,
): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const restart = () => {
    clearTimeout(timer);
    timer = setTimeout(save, BOUNDS_DELAY_MS);
  };
  const stops = subscribe(restart);
  return () => {
    clearTimeout(timer);
    stops.forEach((s) => s());
  };
}
