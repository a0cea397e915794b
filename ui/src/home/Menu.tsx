import { useEffect, useRef } from "preact/hooks";
import { brand } from "../lib/brand";

export function MenuButton({ open, onClick }: { open: boolean; onClick: () => void }) {
  const bar = (transform: string, opacity = 1) => ({
    display: "block",
    width: 22,
    height: 2,
    background: brand.ink,
    borderRadius: 2,
    transform,
    opacity,
    transition: "transform 220ms ease, opacity 180ms ease",
  });
  return (
    <button
      type="button"
      aria-label={open ? "Close menu" : "Open menu"}
      aria-expanded={open}
      onClick={onClick}
      style={{
        width: 40,
        height: 40,
        background: "transparent",
        border: `1px solid ${brand.line2}`,
        borderRadius: 8,
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        justifyContent: "center",
        gap: 5,
        padding: 0,
      }}
    >
      <span style={bar(open ? "translateY(7px) rotate(45deg)" : "none")} />
      <span style={bar("none", open ? 0 : 1)} />
      <span style={bar(open ? "translateY(-7px) rotate(-45deg)" : "none")} />
    </button>
  );
}

export interface MenuItem {
  label: string;
  onClick: () => void;
  danger?: boolean;
}

export function SideMenu({ open, onClose, items }: { open: boolean; onClose: () => void; items: MenuItem[] }) {
  const panel = useRef<HTMLDivElement>(null);
  // `inert` keeps the closed panel out of the tab order and the accessibility tree.
  useEffect(() => {
    const el = panel.current;
    if (!el) return;
    if (open) el.removeAttribute("inert");
    else el.setAttribute("inert", "");
  }, [open]);

  return (
    <>
      <div
        data-testid="menu-backdrop"
        onClick={onClose}
        style={{
          position: "fixed",
          inset: 0,
          background: "rgba(0,0,0,0.35)",
          opacity: open ? 1 : 0,
          transition: "opacity 200ms ease",
          pointerEvents: open ? "auto" : "none",
          zIndex: 10,
        }}
      />
      <div
        ref={panel}
        role="menu"
        aria-hidden={!open}
        style={{
          position: "fixed",
          top: 0,
          right: 0,
          bottom: 0,
          width: 280,
          background: brand.bg2,
          borderLeft: `1px solid ${brand.line}`,
          boxShadow: "-20px 0 40px rgba(0,0,0,0.35)",
          padding: "28px 22px",
          transform: open ? "translateX(0)" : "translateX(100%)",
          transition: "transform 240ms cubic-bezier(0.2, 0.8, 0.2, 1)",
          zIndex: 11,
          display: "flex",
          flexDirection: "column",
          gap: 4,
        }}
      >
        <div style={{ display: "flex", justifyContent: "flex-end", marginBottom: 16 }}>
          <MenuButton open={open} onClick={onClose} />
        </div>
        {items.map((item) => (
          <button
            type="button"
            role="menuitem"
            tabIndex={open ? 0 : -1}
            class="murmo-menu-item"
            onClick={item.onClick}
            style={{
              textAlign: "left",
              padding: "12px 14px",
              borderRadius: 8,
              fontFamily: brand.fontBody,
              fontSize: 15,
              color: item.danger ? brand.warn : brand.ink,
              background: "transparent",
              border: "none",
            }}
          >
            {item.label}
          </button>
        ))}
      </div>
    </>
  );
}
