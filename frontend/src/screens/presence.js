export function presenceMessage(answer) {
  if (!answer || answer.skipped) return null;
  const others = Array.isArray(answer.others) ? answer.others : [];
  const warning = Boolean(answer.concurrent_warning) && others.length > 0;
  if (!warning) return null;
  return typeof answer.message === 'string' && answer.message !== '' ? answer.message : '检测到其他设备同时在编辑';
}
