import { invoke } from './bridge.js';

export function openUrl(url) {
  return invoke('plugin:opener|open_url', { url });
}

export function openPath(path) {
  return invoke('plugin:opener|open_path', { path });
}

export function revealItemInDir(path) {
  return invoke('plugin:opener|reveal_item_in_dir', { path });
}
