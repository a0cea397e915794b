// The logo: eleven rounded bars centred on one line, like a fading level trace.
const BARS: ReadonlyArray<[x: number, y: number, w: number, h: number, r: number]> = [
  [0, 8, 2, 4, 1],
  [4, 6, 2, 8, 1],
  [8, 3, 2, 14, 1],
  [12, 1, 2, 18, 1],
  [16, 4, 2, 12, 1],
  [20, 7, 2, 6, 1],
  [24, 8.5, 2, 3, 1],
  [28, 9, 2, 2, 1],
  [32, 9.3, 2, 1.4, 0.7],
  [36, 9.5, 2, 1, 0.5],
  [40, 9.6, 1.4, 0.8, 0.4],
];

export function MurmoMark({
  size = 44,
  color = "currentColor",
  className,
}: {
  size?: number;
  color?: string;
  className?: string;
}) {
  return (
    <svg
      class={className}
      aria-hidden="true"
      viewBox="0 0 44 20"
      width={size}
      height={(size * 20) / 44}
      xmlns="http://www.w3.org/2000/svg"
    >
      {BARS.map(([x, y, w, h, r]) => (
        <rect x={x} y={y} width={w} height={h} rx={r} fill={color} />
      ))}
    </svg>
  );
}
