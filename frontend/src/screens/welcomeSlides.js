import { webHostName } from '../platform/env.js';

export function welcomeSlides() {
  return [
    {
      key: 'board',
      eyebrow: '01 · 白板笔记',
      title: '卡片式无限画布',
      body: '用卡片、连线与分区组织想法。桌面与网页共用同一套云端工作区。',
      visual: 'board',
    },
    {
      key: 'agent',
      eyebrow: '02 · 智能体',
      title: '智能体协助创作',
      body: '登录后即可调用站点模型，在侧栏里读写画布与笔记。',
      visual: 'agent',
    },
    {
      key: 'cloud',
      eyebrow: '03 · 云端一体',
      title: '登录即用，多端一致',
      body: `账号数据保存在 ${webHostName()}。云端更新后，桌面打开工作区即可看到最新界面。`,
      visual: 'sync',
    },
  ];
}
