import { useEffect, useRef } from "preact/hooks";

export interface FrameInfo {
  canvas: HTMLCanvasElement;
  context: CanvasRenderingContext2D;
  width: number;
  height: number;
  cssWidth: number;
  cssHeight: number;
  ratio: number;
  time: number;
  deltaMs: number;
  resized: boolean;
  /** Something the picture depends on changed since the last frame (always so on the first). */
  invalidated: boolean;
}

/**
 * Returns true to be called again on the next frame. A step may leave the
 * canvas as it is when its picture would come out the same: the canvas keeps
 * its pixels until it is resized.
 */
export type DrawStep = (frame: FrameInfo) => boolean;

/**
 * Runs a canvas's draw step on animation frames only while something changed:
 * sized in device pixels from the measured element, following ratio changes.
 */
export function useCanvasFrameLoop(draw: DrawStep) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const measured = useRef<HTMLDivElement>(null);
  const drawRef = useRef(draw);
  drawRef.current = draw;
  const invalidate = useRef<() => void>(() => undefined);
  const requestFrame = useRef<() => void>(() => undefined);

  useEffect(() => {
    const el = canvas.current;
    const box = measured.current;
    if (el === null || box === null) return;
    let pending: number | undefined;
    let previous: number | undefined;
    let dirty = true;
    let wanted = { width: 1, height: 1 };

    const frame = (now: number) => {
      pending = undefined;
      const ratio = window.devicePixelRatio || 1;
      const cssWidth = Math.max(1, Math.floor(wanted.width));
      const cssHeight = Math.max(1, Math.floor(wanted.height));
      const width = Math.max(1, Math.floor(cssWidth * ratio));
      const height = Math.max(1, Math.floor(cssHeight * ratio));
      let resized = false;
      if (el.width !== width || el.height !== height) {
        el.style.width = `${cssWidth}px`;
        el.style.height = `${cssHeight}px`;
        el.width = width;
        el.height = height;
        resized = true;
      }
      const deltaMs = previous === undefined ? 0 : Math.min(100, Math.max(0, now - previous));
      previous = now;
      const invalidated = dirty;
      dirty = false;
      const context = el.getContext("2d");
      const again =
        context !== null && drawRef.current({ canvas: el, context, width, height, cssWidth, cssHeight, ratio, time: now, deltaMs, resized, invalidated });
      if (again || dirty) request();
    };
    const request = () => {
      if (pending === undefined) pending = requestAnimationFrame(frame);
    };
    invalidate.current = () => {
      dirty = true;
      request();
    };
    requestFrame.current = request;

    const observer = new ResizeObserver((entries) => {
      const rect = entries[entries.length - 1]!.contentRect;
      wanted = { width: Math.max(1, rect.width), height: Math.max(1, rect.height) };
      invalidate.current();
    });
    observer.observe(box);
    const first = box.getBoundingClientRect();
    wanted = { width: Math.max(1, first.width), height: Math.max(1, first.height) };

    let media: MediaQueryList | undefined;
    const watchRatio = () => {
      media = window.matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`);
      media.addEventListener("change", onRatio, { once: true });
    };
    const onRatio = () => {
      const rect = box.getBoundingClientRect();
      wanted = { width: Math.max(1, rect.width), height: Math.max(1, rect.height) };
      invalidate.current();
      watchRatio();
    };
    watchRatio();
    request();

    return () => {
      observer.disconnect();
      media?.removeEventListener("change", onRatio);
      if (pending !== undefined) cancelAnimationFrame(pending);
      pending = undefined;
      previous = undefined;
      invalidate.current = () => undefined;
      requestFrame.current = () => undefined;
    };
  }, []);

  return { canvas, measured, invalidate: () => invalidate.current(), requestFrame: () => requestFrame.current() };
}

export const FONT_STACK = "Inter, 'Noto Sans JP', sans-serif";
