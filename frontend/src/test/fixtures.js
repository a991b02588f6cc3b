export function localUser(overrides = {}) {
  return {
    id: '7c1d2a4e-0000-4000-8000-000000000001',
    displayName: '林夕',
    handle: 'linxi',
    email: 'linxi@example.com',
    phoneNumber: '13800000000',
    avatarUrl: '',
    sub: 'sub-0123456789',
    cloudLinked: true,
    syncEnabled: true,
    ...overrides,
  };
}

export function cloudStats(overrides = {}) {
  return {
    projectCount: 12,
    ownedCount: 7,
    collabCount: 5,
    docCount: 48,
    cardCount: 312,
    displayLinkCount: 3,
    pendingInviteCount: 1,
    ...overrides,
  };
}

export function updateInfo(overrides = {}) {
  return {
    localVersion: '0.1.1',
    latestVersion: '0.2.0',
    minVersion: '0.1.0',
    updateAvailable: true,
    forceUpdate: false,
    releaseNotes: '画布性能改进',
    releasedAt: '2026-12-01T00:00:00+00:00',
    downloadUrl: 'https://www.ostrel.cn/download/desktop',
    downloads: {},
    ...overrides,
  };
}

export function presence(overrides = {}) {
  return { skipped: false, others: [], concurrent_warning: false, message: '', ...overrides };
}

export function defaultAnswers(user = localUser()) {
  return {
    get_local_user: user,
    get_local_stats: cloudStats(),
    unlink_cloud: { ...user, cloudLinked: false, syncEnabled: false },
    fetch_presence: presence(),
    open_login_window: null,
    open_logout_window: null,
    clear_idp_profile: null,
    show_notes_workspace: null,
    hide_notes_workspace: null,
    close_notes_workspace: null,
    invalidate_notes_workspace: null,
    check_desktop_update: updateInfo({ updateAvailable: false, latestVersion: '0.1.1' }),
    'plugin:opener|open_url': null,
  };
}
