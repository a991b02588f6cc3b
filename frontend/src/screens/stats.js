import { readKey, statsCacheGeneration, writeKey, STATS_KEY } from '../state/storage.js';

export const STAT_KEYS = [
  'projectCount',
  'ownedCount',
  'collabCount',
  'docCount',
  'cardCount',
  'displayLinkCount',
  'pendingInviteCount',
];

export const STAT_TILES = [
  { label: '项目', key: 'projectCount', tooltip: '云端项目总数' },
  { label: '自有项目', key: 'ownedCount', tooltip: '你拥有的项目' },
  { label: '协作项目', key: 'collabCount', tooltip: '参与协作的项目' },
  { label: '笔记', key: 'docCount', tooltip: '云端笔记数' },
  { label: '卡片', key: 'cardCount', tooltip: '云端卡片数' },
  { label: '分享链接', key: 'displayLinkCount', tooltip: '云端展示链接数量' },
];

export function zeroStats() {
  return Object.fromEntries(STAT_KEYS.map((key) => [key, 0]));
}

function isObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function parseStatsCache(text) {
  if (typeof text !== 'string') return null;
  let record;
  try {
    record = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(record) || !isObject(record.stats) || typeof record.syncedAt !== 'number') return null;
  if (!STAT_KEYS.every((key) => typeof record.stats[key] === 'number')) return null;
  return {
    username: typeof record.username === 'string' ? record.username : '',
    stats: { ...zeroStats(), ...record.stats },
    syncedAt: record.syncedAt,
  };
}

export function readStatsCache() {
  return parseStatsCache(readKey(STATS_KEY));
}

export function writeStatsCache(handle, stats, syncedAt, generation = statsCacheGeneration()) {
  if (generation !== statsCacheGeneration()) return;
  writeKey(STATS_KEY, JSON.stringify({ username: handle || 'user', stats, syncedAt }));
}

const MINUTE = 60000;
const HOUR = 3600000;
const DAY = 86400000;

export function syncedText(t, now = Date.now()) {
  if (t === null || t === undefined) return '尚未同步';
  const age = now - t;
  if (age < MINUTE) return '刚刚同步';
  if (age < HOUR) return `${Math.floor(age / MINUTE)} 分钟前同步`;
  if (age < DAY) return `${Math.floor(age / HOUR)} 小时前同步`;
  return new Date(t).toLocaleString();
}
