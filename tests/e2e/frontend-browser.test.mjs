import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ARTIFACTS, TEST_WEB_ORIGIN, buildFrontend, fakeBridgeSource, loadPlaywright, serveDist } from './frontend-support.mjs';

const CHROMIUM = '/usr/bin/chromium';
const THEMES = ['light', 'ink', 'sand', 'night'];
// The page colours of each theme: its background, accent and text, and the error lines' colour.
const THEME_COLOURS = {
  light: { bg: '#f3f3f1', accent: '#111111', text: '#161616', error: '#b42318' },
  ink: { bg: '#121820', accent: '#e8eef6', text: '#e8eef6', error: '#ffb4a8' },
  sand: { bg: '#f3ebe0', accent: '#3a2f24', text: '#2a2118', error: '#b42318' },
  night: { bg: '#070b16', accent: '#dce6ff', text: '#dce6ff', error: '#ffb4a8' },
};
const VIEWPORT = { width: 1280, height: 800 };

// Runs in the page before its scripts: the shell's bridge stand-in with a scripted sign-in.
function installScenario(createFakeBridge, options) {
  const user = {
    id: '7c1d2a4e-0000-4000-8000-000000000001',
    displayName: '',
    handle: '',
    email: '',
    phoneNumber: '',
    avatarUrl: '',
    sub: '',
    cloudLinked: false,
    syncEnabled: false,
  };
  const linked = {
    ...user,
    displayName: '演示用户',
    handle: 'demo',
    email: 'demo@ostrel.example',
    phoneNumber: '13800000000',
    sub: '5f0c9e1a-77aa-4d1e-9c1e-2b3a4c5d6e7f',
    cloudLinked: true,
    syncEnabled: true,
  };
  const stats = {
    projectCount: 12,
    ownedCount: 7,
    collabCount: 5,
    docCount: 48,
    cardCount: 312,
    displayLinkCount: 3,
    pendingInviteCount: 1,
  };
  const update = {
    localVersion: '0.1.1',
    latestVersion: options.update === 'none' ? '0.1.1' : '0.2.0',
    minVersion: options.update === 'forced' ? '0.2.0' : '0.1.0',
    updateAvailable: options.update !== 'none',
    forceUpdate: options.update === 'forced',
    releaseNotes: '画布渲染更快，修复了离线时的同步提示。',
    releasedAt: '2026-12-01T00:00:00+00:00',
    downloadUrl: 'https://www.ostrel.cn/download/desktop',
    downloads: {},
  };
  let current = options.linked ? linked : user;
  const bridge = createFakeBridge({
    get_local_user: () => (options.loading ? new Promise(() => {}) : current),
    get_local_stats: stats,
    unlink_cloud: () => {
      current = user;
      return current;
    },
    fetch_presence: {
      skipped: false,
      others: options.presence ? ['办公室电脑'] : [],
      concurrent_warning: Boolean(options.presence),
      message: '',
    },
    open_login_window: (_args, self) => {
      if (options.loginFails) throw '登录窗口打开失败';
      setTimeout(() => {
        current = linked;
        self.emit('auth:success', { username: 'demo' });
        setTimeout(() => {
          self.emit('auth:device-tokens', { device_id: 'd-1', access_token: 'a-1' });
          self.emit('auth:workspace-ready', null);
        }, 120);
      }, 150);
      return null;
    },
    open_logout_window: (_args, self) => {
      setTimeout(() => self.emit('auth:logged-out', null), 100);
      return null;
    },
    clear_idp_profile: null,
    show_notes_workspace: null,
    hide_notes_workspace: null,
    close_notes_workspace: null,
    invalidate_notes_workspace: null,
    check_desktop_update: update,
    'plugin:opener|open_url': null,
  });
  window.__TARVELLE_IPC__ = bridge;
  if (options.theme && !localStorage.getItem('tarvelle.theme')) localStorage.setItem('tarvelle.theme', options.theme);
  if (options.entered) localStorage.setItem('tarvelle.shell.entered', '1');
}

let browser;
let site;
let dist;

async function openPage(options = {}) {
  const context = await browser.newContext({ viewport: VIEWPORT, deviceScaleFactor: 1 });
  // The web-font service is not reachable here; the fall-back faces must carry the page.
  await context.route(/fonts\.(googleapis|gstatic)\.com/, (route) => route.abort());
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`pageerror: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error' && !/fonts\.googleapis|ERR_FAILED/.test(message.text())) {
      problems.push(`console: ${message.text()}`);
    }
  });
  await page.addInitScript({
    content: `(${installScenario.toString()})(${fakeBridgeSource()}, ${JSON.stringify(options)});`,
  });
  await page.goto(site.url + (options.hash ?? ''));
  return { page, context, problems };
}

async function shoot(page, name) {
  await page.evaluate(() => document.fonts.ready);
  // finite animations (the slide's entry) are shown finished, endless ones at their start
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`), animations: 'disabled' });
}

// The welcome orbit's middle row from its left edge, as drawn on screen: true where a dash is.
async function orbitRow(page, box) {
  const png = await page.screenshot({ clip: { x: box.x, y: box.y - 1, width: box.width, height: box.height + 2 } });
  return page.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const pixel = (x, y) => context.getImageData(x, y, 1, 1).data;
    const ground = pixel(0, 0);
    const y = Math.floor(image.height / 2);
    return Array.from({ length: image.width }, (_, x) => {
      const p = pixel(x, y);
      return Math.abs(p[0] - ground[0]) + Math.abs(p[1] - ground[1]) + Math.abs(p[2] - ground[2]) > 12;
    });
  }, png.toString('base64'));
}

// Dashes and gaps of a row, leaving out the two cut at its ends.
function runsOf(row) {
  const runs = [];
  let start = 0;
  for (let x = 1; x <= row.length; x++) {
    if (x < row.length && row[x] === row[start]) continue;
    runs.push({ dash: row[start], start, length: x - start });
    start = x;
  }
  return runs.slice(1, -1);
}

function commands(page) {
  return page.evaluate(() => window.__TARVELLE_IPC__.commandNames());
}

before(async () => {
  const { chromium } = await loadPlaywright();
  dist = buildFrontend();
  site = await serveDist(dist);
  mkdirSync(ARTIFACTS, { recursive: true });
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
});

after(async () => {
  await browser?.close();
  await site?.close();
  if (dist) rmSync(dist, { recursive: true, force: true });
});

describe('front end in a browser', () => {
  test('journey: welcome, sign-in, overview, workspace, Escape, sign-out', async () => {
    const { page, context, problems } = await openPage({});
    const welcome = page.getByRole('heading', { name: '卡片式无限画布' });
    await welcome.waitFor();
    await page.getByRole('button', { name: '继续' }).click();
    await page.getByRole('button', { name: '继续' }).click();
    await page.getByText(`账号数据保存在 ${new URL(TEST_WEB_ORIGIN).hostname}。`, { exact: false }).waitFor();
    await page.getByRole('button', { name: '登录岚序笔记' }).click();

    await page.getByRole('heading', { level: 1, name: '演示用户' }).waitFor();
    assert.equal(new URL(page.url()).hash, '#/overview');
    await page.getByText('刚刚同步').waitFor();
    await page.getByText('你好, 演示用户').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('tarvelle.shell.entered')), '1');

    await page.getByRole('link', { name: '工作区' }).click();
    await page.getByText('正在加载云端工作区…').waitFor();
    await page.waitForFunction(() => window.__TARVELLE_IPC__.callsOf('show_notes_workspace').length >= 1);
    const rect = await page.evaluate(() => window.__TARVELLE_IPC__.callsOf('show_notes_workspace')[0].args.rect);
    assert.deepEqual(rect, { x: 0, y: 0, width: VIEWPORT.width, height: VIEWPORT.height });
    assert.equal(await page.locator('.topbar, .sidebar, .theme-switcher').count(), 0);
    assert.equal(await page.evaluate(() => document.documentElement.scrollHeight), VIEWPORT.height);

    await page.keyboard.press('Escape');
    await page.getByRole('region', { name: '工作区统计' }).waitFor();
    assert.equal(new URL(page.url()).hash, '#/overview');
    const afterNotes = await commands(page);
    assert.ok(afterNotes.indexOf('close_notes_workspace') < afterNotes.lastIndexOf('hide_notes_workspace'));

    await page.getByRole('banner').getByRole('button', { name: '退出登录' }).click();
    await welcome.waitFor();
    const all = await commands(page);
    const tail = all.slice(all.indexOf('close_notes_workspace', all.indexOf('hide_notes_workspace') + 1));
    assert.deepEqual(tail.slice(0, 4), ['close_notes_workspace', 'clear_idp_profile', 'open_logout_window', 'unlink_cloud']);
    assert.equal(await page.evaluate(() => localStorage.getItem('tarvelle.overview.stats')), null);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the page shell: head order, one root, hashed assets and two on-demand chunks', async () => {
    const { page, context, problems } = await openPage({});
    await page.getByRole('heading', { name: '卡片式无限画布' }).waitFor();
    const head = await page.evaluate(async () => {
      const text = await (await fetch('/index.html')).text();
      const doc = new DOMParser().parseFromString(text, 'text/html');
      return {
        lang: doc.documentElement.lang,
        head: Array.from(doc.head.children).map((el) =>
          [el.tagName.toLowerCase(), el.getAttribute('charset') ?? el.getAttribute('rel') ?? el.getAttribute('name') ?? el.getAttribute('type') ?? '', el.hasAttribute('crossorigin') ? 'crossorigin' : ''].join(' ').trim(),
        ),
        body: doc.body.innerHTML.trim(),
      };
    });
    assert.equal(head.lang, 'zh-CN');
    assert.deepEqual(head.head, ['meta UTF-8', 'link icon', 'meta viewport', 'title', 'script module crossorigin', 'link stylesheet crossorigin']);
    assert.equal(head.body, '<div id="root"></div>');
    const script = await page.evaluate(() => document.querySelector('script[type=module]').src);
    const main = await (await fetch(script)).text();
    assert.match(main, /shell-opener-[\w-]+\.js/);
    assert.match(main, /shell-app-[\w-]+\.js/);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a forced update keeps the keyboard on its own button and the notes route shut', async () => {
    const { page, context, problems } = await openPage({ linked: true, entered: true, update: 'forced', hash: '#/overview' });
    const own = page.getByRole('dialog', { name: '版本过旧，请更新后继续使用' }).getByRole('button', { name: '下载最新版 0.2.0' });
    await own.waitFor();
    const focused = () => page.evaluate(() => document.activeElement?.textContent ?? null);
    const downloads = () => page.evaluate(() => window.__TARVELLE_IPC__.callsOf('plugin:opener|open_url').length);
    assert.equal(await focused(), '下载最新版 0.2.0', 'the focus as the mask shows');
    for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      assert.equal(await focused(), '下载最新版 0.2.0', `the focus after ${key}`);
    }

    // Controls behind the mask take no focus, so Enter goes to the mask's button and no further.
    const behind = [page.locator('.sidebar .nav-item', { hasText: '工作区' }), page.locator('.topbar .btn-outline')];
    for (const [index, control] of behind.entries()) {
      await control.focus();
      assert.equal(await focused(), '下载最新版 0.2.0');
      await page.keyboard.press('Enter');
      await page.waitForFunction((count) => window.__TARVELLE_IPC__.callsOf('plugin:opener|open_url').length === count, index + 1);
    }
    assert.equal(await downloads(), behind.length);
    assert.equal(new URL(page.url()).hash, '#/overview');

    await page.evaluate(() => {
      window.location.hash = '#/apps/notes';
    });
    await page.waitForFunction(() => window.location.hash === '#/overview');
    await own.waitFor();
    const names = await commands(page);
    for (const name of ['show_notes_workspace', 'fetch_presence', 'close_notes_workspace', 'unlink_cloud']) {
      assert.equal(names.includes(name), false, `${name} was called`);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the welcome orbit: 8 px dashes, 6 px gaps, moving 22 px every 1.6 s without a jump', async () => {
    const { page, context, problems } = await openPage({});
    await page.getByRole('button', { name: '跳过' }).click();
    const orbit = page.locator('.wv-orbit');
    await orbit.waitFor();
    // The slide's entry moves the orbit; measure once it has ended.
    await page.evaluate(() =>
      Promise.all(document.getAnimations().filter((a) => a.effect.getTiming().iterations !== Infinity).map((a) => a.finished)),
    );
    const box = await orbit.boundingBox();
    let phase = null;
    // Every 800 ms the dashes have moved a whole 11 px, across the end of the animation's loop too.
    for (const time of [0, 800, 1600, 4000, 10400, 11200, 12000, 12800]) {
      await orbit.evaluate((element, at) => {
        const [dash] = element.getAnimations();
        dash.pause();
        dash.currentTime = at;
      }, time);
      const runs = runsOf(await orbitRow(page, box));
      assert.deepEqual(
        [...new Set(runs.map((run) => `${run.dash ? 'dash' : 'gap'} ${run.length}`))].sort(),
        ['dash 8', 'gap 6'],
        `the pattern at ${time} ms`,
      );
      const moved = (22 * time) / 1600;
      const at = (((runs.find((run) => run.dash).start - moved) % 14) + 14) % 14;
      phase ??= at;
      assert.equal(at, phase, `the dashes at ${time} ms have moved ${moved} px`);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  for (const theme of THEMES) {
    test(`screens in the ${theme} theme`, async () => {
      const loading = await openPage({ theme, loading: true });
      await loading.page.getByRole('heading', { name: '正在连接云端…' }).waitFor();
      await shoot(loading.page, `${theme}-loading`);
      await loading.context.close();

      const { page, context, problems } = await openPage({ theme, loginFails: true });
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
      await page.getByRole('heading', { name: '卡片式无限画布' }).waitFor();
      const whiteMark = await page.locator('.welcome-brand-row .brand-mark-dark').isVisible();
      assert.equal(whiteMark, theme === 'ink' || theme === 'night');
      await shoot(page, `${theme}-welcome-1`);
      await page.getByRole('button', { name: '继续' }).click();
      await shoot(page, `${theme}-welcome-2`);
      await page.getByRole('button', { name: '继续' }).click();
      await shoot(page, `${theme}-welcome-3`);
      await page.getByRole('button', { name: '登录岚序笔记' }).click();
      await page.getByText('登录窗口打开失败').waitFor();
      const colours = await page.evaluate(() => {
        const hex = (element) =>
          `#${getComputedStyle(element).color.match(/\d+/g).slice(0, 3).map((n) => Number(n).toString(16).padStart(2, '0')).join('')}`;
        // The build may shorten a colour's spelling; the engine's computed colour is what counts.
        const probe = document.body.appendChild(document.createElement('span'));
        const variable = (name) => {
          probe.style.color = `var(${name})`;
          return hex(probe);
        };
        return { bg: variable('--bg'), accent: variable('--accent'), text: variable('--text'), error: hex(document.querySelector('.welcome-error')) };
      });
      assert.deepEqual(colours, THEME_COLOURS[theme]);
      await context.close();
      assert.deepEqual(problems, []);

      const shell = await openPage({ theme, linked: true, entered: true, update: 'available', hash: '#/overview' });
      await shell.page.getByText('刚刚同步').waitFor();
      await shell.page.getByText('发现新版本').waitFor();
      await shoot(shell.page, `${theme}-overview-update`);
      await shell.page.getByRole('button', { name: '稍后提醒' }).click();
      await shoot(shell.page, `${theme}-overview`);
      await shell.page.getByRole('link', { name: '工作区' }).click();
      await shell.page.getByText('正在加载云端工作区…').waitFor();
      await shoot(shell.page, `${theme}-notes`);
      assert.deepEqual(shell.problems, []);
      await shell.context.close();

      const busy = await openPage({ theme, linked: true, entered: true, presence: true, hash: '#/apps/notes' });
      await busy.page.getByRole('status').getByText('检测到其他设备同时在编辑').waitFor();
      await shoot(busy.page, `${theme}-notes-presence`);
      await busy.context.close();

      const forced = await openPage({ theme, linked: true, entered: true, update: 'forced', hash: '#/overview' });
      const mask = forced.page.getByRole('dialog', { name: '版本过旧，请更新后继续使用' });
      await mask.waitFor();
      await shoot(forced.page, `${theme}-update-forced`);
      // the mask covers every other control
      await assert.rejects(forced.page.getByRole('link', { name: '工作区' }).click({ timeout: 500 }));
      await mask.getByRole('button', { name: '下载最新版 0.2.0' }).click();
      await forced.page.waitForFunction(() => window.__TARVELLE_IPC__.callsOf('plugin:opener|open_url').length === 1);
      await forced.context.close();
    });
  }
});
