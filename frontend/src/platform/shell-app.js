import { invoke } from './bridge.js';

export function getVersion() {
  return invoke('plugin:app|version');
}

export function getName() {
  return invoke('plugin:app|name');
}

export function getIdentifier() {
  return invoke('plugin:app|identifier');
}
