// The service stand-in on the port compiled into the test build. A previous test file's
// stand-in may still be closing, so a taken port is retried for a while.
import { startFakeService } from '../../fake-service/server.js';

const BUILT_IN_PORT = 18765;

export async function startServiceOnBuiltInPort({ timeoutMs = 60000 } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await startFakeService({ port: BUILT_IN_PORT });
    } catch (e) {
      if (e.code !== 'EADDRINUSE' || Date.now() > end) throw e;
      await new Promise((r) => setTimeout(r, 500));
    }
  }
}
