function textOrNone(value) {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

export function toDisplayProfile(record) {
  const name = textOrNone(record.displayName) ?? '用户';
  return {
    displayName: name,
    handle: textOrNone(record.handle) ?? 'user',
    greetingName: name,
    email: textOrNone(record.email),
    phoneNumber: textOrNone(record.phoneNumber),
    avatarUrl: textOrNone(record.avatarUrl),
    sub: textOrNone(record.sub),
  };
}

export function isRecord(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
