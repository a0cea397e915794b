// The page's own choice list: keys and pointer as people use a select.
import { fireEvent, render, screen } from "@testing-library/preact";
import { useState } from "preact/hooks";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ChoiceList, TYPE_AHEAD_GAP_MS, type Choice } from "../src/components/ChoiceList";

const CHOICES: Choice[] = [
  { value: "", label: "System default" },
  { value: "builtin", label: "Built-in Audio" },
  { value: "bt", label: "Bluetooth Headset" },
  { value: "usb1", label: "USB Microphone" },
  { value: "usb2", label: "USB Speakerphone" },
  { value: "studio", label: "Studio Mic" },
];

let clock = 0;
beforeEach(() => {
  clock = 1_000_000;
  vi.spyOn(Date, "now").mockImplementation(() => clock);
});

// The list as a screen uses it: the value changes only through onChoose.
function mount(initial = "usb1") {
  const chosen = vi.fn();
  function Host() {
    const [value, setValue] = useState(initial);
    return (
      <div>
        <span id="mic-label">Source</span>
        <ChoiceList
          id="mic"
          labelledBy="mic-label"
          value={value}
          choices={CHOICES}
          onChoose={(v) => {
            chosen(v);
            setValue(v);
          }}
        />
        <button type="button">elsewhere</button>
      </div>
    );
  }
  render(<Host />);
  const control = screen.getByRole("combobox", { name: "Source" });
  return { control, chosen };
}

const listbox = () => screen.queryByRole("listbox");
const activeLabel = (control: HTMLElement) => {
  const id = control.getAttribute("aria-activedescendant");
  return id ? document.getElementById(id)?.textContent : null;
};

// "Alt+ArrowDown", "Shift+Tab", "b", " ", or "pause" (a gap that ends a type-ahead search).
function press(control: HTMLElement, step: string) {
  if (step === "pause") {
    clock += TYPE_AHEAD_GAP_MS + 100;
    return true;
  }
  clock += 50;
  const parts = step.length > 1 ? step.split("+") : [step];
  const key = parts.pop()!;
  return fireEvent.keyDown(control, {
    key,
    altKey: parts.includes("Alt"),
    ctrlKey: parts.includes("Ctrl"),
    shiftKey: parts.includes("Shift"),
  });
}

describe("ChoiceList keys", () => {
  // [what, value at start, keys, open afterwards, active entry when open, values chosen]
  const cases: [string, string, string[], boolean, string | null, string[]][] = [
    ["ArrowDown opens on the current choice", "usb1", ["ArrowDown"], true, "USB Microphone", []],
    ["ArrowUp opens on the current choice", "usb1", ["ArrowUp"], true, "USB Microphone", []],
    ["Alt+ArrowDown opens", "usb1", ["Alt+ArrowDown"], true, "USB Microphone", []],
    ["Enter opens", "usb1", ["Enter"], true, "USB Microphone", []],
    ["Space opens", "usb1", [" "], true, "USB Microphone", []],
    ["Home opens on the first entry", "usb1", ["Home"], true, "System default", []],
    ["End opens on the last entry", "usb1", ["End"], true, "Studio Mic", []],
    ["a letter opens on the next entry it starts", "usb1", ["b"], true, "Built-in Audio", []],
    ["Ctrl with a letter is not type-ahead", "usb1", ["Ctrl+b"], false, null, []],
    ["ArrowDown moves down", "usb1", ["ArrowDown", "ArrowDown"], true, "USB Speakerphone", []],
    [
      "ArrowDown stops at the last entry",
      "usb1",
      ["ArrowDown", "ArrowDown", "ArrowDown", "ArrowDown"],
      true,
      "Studio Mic",
      [],
    ],
    ["ArrowUp moves up", "usb1", ["ArrowDown", "ArrowUp", "ArrowUp"], true, "Built-in Audio", []],
    ["ArrowUp stops at the first entry", "", ["ArrowDown", "ArrowUp"], true, "System default", []],
    ["Home in the open list", "usb1", ["ArrowDown", "Home"], true, "System default", []],
    ["End in the open list", "usb1", ["ArrowDown", "End"], true, "Studio Mic", []],
    ["PageUp and PageDown stop at the ends", "usb1", ["ArrowDown", "PageUp"], true, "System default", []],
    ["PageDown", "builtin", ["ArrowDown", "PageDown"], true, "Studio Mic", []],
    ["Alt+ArrowDown in the open list stays", "usb1", ["ArrowDown", "Alt+ArrowDown"], true, "USB Microphone", []],
    ["Enter chooses the active entry", "usb1", ["ArrowDown", "ArrowDown", "Enter"], false, null, ["usb2"]],
    ["Space chooses the active entry", "usb1", ["ArrowDown", "ArrowUp", " "], false, null, ["bt"]],
    ["Alt+ArrowUp chooses the active entry", "usb1", ["ArrowDown", "End", "Alt+ArrowUp"], false, null, ["studio"]],
    ["choosing the current entry changes nothing", "usb1", ["ArrowDown", "Enter"], false, null, []],
    ["System default is chosen as its empty value", "usb1", ["ArrowDown", "Home", "Enter"], false, null, [""]],
    ["Escape closes without a choice", "usb1", ["ArrowDown", "ArrowDown", "Escape"], false, null, []],
    ["Tab closes without a choice", "usb1", ["ArrowDown", "ArrowDown", "Tab"], false, null, []],
    ["Shift+Tab closes without a choice", "usb1", ["ArrowDown", "ArrowDown", "Shift+Tab"], false, null, []],
    [
      "reopening starts at the current choice again",
      "usb1",
      ["ArrowDown", "End", "Escape", "ArrowDown"],
      true,
      "USB Microphone",
      [],
    ],
    [
      "typed letters find an entry; a blank among them is a letter",
      "",
      ["ArrowDown", "u", "s", "b", " ", "s"],
      true,
      "USB Speakerphone",
      [],
    ],
    ["type-ahead then Enter chooses", "", ["ArrowDown", "s", "t", "Enter"], false, null, ["studio"]],
    ["type-ahead ignores case", "", ["ArrowDown", "B", "L"], true, "Bluetooth Headset", []],
    ["the same letter again steps through its entries", "", ["ArrowDown", "b", "b"], true, "Bluetooth Headset", []],
    ["and wraps round", "", ["ArrowDown", "b", "b", "b"], true, "Built-in Audio", []],
    ["a pause starts a new search", "usb1", ["ArrowDown", "s", "pause", "u"], true, "USB Microphone", []],
    ["without the pause the letters run on", "usb1", ["ArrowDown", "s", "u"], true, "Studio Mic", []],
    ["a letter no entry starts leaves the active one", "usb1", ["ArrowDown", "z"], true, "USB Microphone", []],
    ["Space after a pause chooses again", "", ["ArrowDown", "u", "pause", " "], false, null, ["usb1"]],
  ];

  it.each(cases)("%s", (_what, value, keys, open, active, chosenValues) => {
    const { control, chosen } = mount(value);
    control.focus();
    for (const key of keys) press(control, key);
    expect(control.getAttribute("aria-expanded")).toBe(String(open));
    expect(listbox() !== null).toBe(open);
    expect(activeLabel(control)).toBe(active);
    expect(chosen.mock.calls.map((c) => c[0])).toEqual(chosenValues);
    expect(document.activeElement).toBe(control);
    if (!open && chosenValues.length > 0) {
      const last = CHOICES.find((c) => c.value === chosenValues[chosenValues.length - 1])!;
      expect(control.textContent).toBe(last.label);
    }
  });

  it("takes the keys of the open list from the screen, but lets Tab move the focus", () => {
    const { control } = mount();
    const screenKeys = vi.fn();
    window.addEventListener("keydown", screenKeys);
    control.focus();
    // Closed, the screen keeps its keys.
    expect(press(control, "Escape")).toBe(true);
    expect(screenKeys).toHaveBeenCalledTimes(1);
    press(control, "ArrowDown");
    expect(press(control, "Escape")).toBe(false);
    expect(screenKeys).toHaveBeenCalledTimes(2);
    press(control, "ArrowDown");
    expect(press(control, "Tab")).toBe(true);
    window.removeEventListener("keydown", screenKeys);
  });
});

describe("ChoiceList pointer", () => {
  const option = (name: string) => screen.getByRole("option", { name });

  it("a click opens on the current choice, marked as selected; a click on an entry chooses it", () => {
    const { control, chosen } = mount();
    expect(control.textContent).toBe("USB Microphone");
    fireEvent.click(control);
    const list = listbox()!;
    expect(control.getAttribute("aria-controls")).toBe(list.id);
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(CHOICES.map((c) => c.label));
    expect(
      screen
        .getAllByRole("option")
        .filter((o) => o.getAttribute("aria-selected") === "true")
        .map((o) => o.textContent),
    ).toEqual(["USB Microphone"]);
    expect(activeLabel(control)).toBe("USB Microphone");
    // The pointer moves the active entry; a press on it keeps the focus on the control.
    fireEvent.mouseMove(option("Bluetooth Headset"));
    expect(activeLabel(control)).toBe("Bluetooth Headset");
    expect(fireEvent.mouseDown(option("Bluetooth Headset"))).toBe(false);
    fireEvent.click(option("Bluetooth Headset"));
    expect(chosen.mock.calls).toEqual([["bt"]]);
    expect(listbox()).toBeNull();
    expect(control.textContent).toBe("Bluetooth Headset");
    expect(document.activeElement).toBe(control);
  });

  it("a second click on the control, a press elsewhere or the focus leaving closes without a choice", () => {
    const { control, chosen } = mount();
    fireEvent.click(control);
    fireEvent.click(control);
    expect(listbox()).toBeNull();

    fireEvent.click(control);
    fireEvent.mouseDown(screen.getByText("elsewhere"));
    expect(listbox()).toBeNull();

    fireEvent.click(control);
    fireEvent.mouseDown(option("Studio Mic"));
    expect(listbox()).not.toBeNull();
    fireEvent.blur(control);
    expect(listbox()).toBeNull();
    expect(chosen).not.toHaveBeenCalled();
    expect(control.textContent).toBe("USB Microphone");
  });

  it("a value that is not listed shows as itself and opens on the first entry", () => {
    const { control } = mount("Unplugged Mic");
    expect(control.textContent).toBe("Unplugged Mic");
    press(control, "ArrowDown");
    expect(activeLabel(control)).toBe("System default");
    expect(screen.getAllByRole("option").filter((o) => o.getAttribute("aria-selected") === "true")).toEqual([]);
  });
});
