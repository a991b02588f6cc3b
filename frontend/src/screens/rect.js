export const MIN_HOST_SIZE = 80;

// Math.round takes halves upwards, which is the rounding the native side expects.
export function workspaceRect(box) {
  if (box.width < MIN_HOST_SIZE || box.height < MIN_HOST_SIZE) return null;
  return {
    x: Math.max(0, Math.round(box.left)),
    y: Math.max(0, Math.round(box.top)),
    width: Math.round(box.width),
    height: Math.round(box.height),
  };
}
