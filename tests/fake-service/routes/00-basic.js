// A plain page on the service's hosts (used to check what a remote page may call).
export function register(app) {
  app.route('GET', '/plain/', (req, res, ctx) => {
    ctx.send(200, '<!doctype html><html><head><title>plain</title></head><body><p>plain page</p></body></html>');
  });
}
