export function BrandMark({ size, className }) {
  const classes = className ? `brand-mark ${className}` : 'brand-mark';
  return (
    <span className={classes} style={{ width: size, height: size }} aria-hidden="true">
      <img className="brand-mark-light" src="/logo.png" alt="" width={size} height={size} />
      <img className="brand-mark-dark" src="/logo-white.png" alt="" width={size} height={size} />
    </span>
  );
}
