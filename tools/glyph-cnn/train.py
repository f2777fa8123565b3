#!/usr/bin/python3
"""Trains the drawing-label glyph classifier and writes its int8 weights for the front end.

Run by hand (not in CI), with Debian's packages: python3-torch (1.13), python3-pil and python3-numpy, and the
fonts of fonts-dejavu-core, fonts-liberation2, fonts-freefont-ttf and fonts-urw-base35:

    /usr/bin/python3 tools/glyph-cnn/train.py

It writes, under frontend/src/recogniser/:
  glyph-weights.ts             the eight int8 tensors as Base64, each with its scale
  fixtures/glyph-heldout.json  glyphs drawn from fonts kept out of training, to measure the weights on
  fixtures/glyph-cnn.onnx      the same network in float, for the speed comparison
  fixtures/glyph-input.json    (with --fixture only) glyphs and their 20 x 20 inputs, which both the front
                               end's resampling and resample.py are checked against

Everything is drawn from a fixed seed, so a run gives the same weights on the same packages.
"""
import argparse
import base64
import json
import math
import os
import sys
import time
from multiprocessing import Pool

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from resample import glyph_input  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUT = os.path.join(ROOT, "frontend", "src", "recogniser")
CLASSES = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
SEED = 20261216

TT = "/usr/share/fonts/truetype"
OT = "/usr/share/fonts/opentype/urw-base35"

# Label lettering in drawings is mostly a plain sans or a Times-like serif, upright or slanted. Symbol,
# dingbat, script and mathematical faces are left out: they hold no such letters.
TRAIN_FONTS = [
    *(f"{TT}/dejavu/{n}.ttf" for n in [
        "DejaVuSans", "DejaVuSans-Bold", "DejaVuSans-Oblique", "DejaVuSans-BoldOblique", "DejaVuSans-ExtraLight",
        "DejaVuSansCondensed-Bold", "DejaVuSansCondensed-Oblique",
        "DejaVuSansMono", "DejaVuSansMono-Bold", "DejaVuSansMono-Oblique",
        "DejaVuSerif", "DejaVuSerif-Bold", "DejaVuSerif-Italic", "DejaVuSerifCondensed", "DejaVuSerifCondensed-BoldItalic"]),
    *(f"{TT}/liberation2/{n}.ttf" for n in [
        "LiberationSans-Regular", "LiberationSans-Bold", "LiberationSans-Italic", "LiberationSans-BoldItalic",
        "LiberationSerif-Regular", "LiberationSerif-Bold", "LiberationSerif-BoldItalic",
        "LiberationMono-Regular", "LiberationMono-Bold", "LiberationMono-Italic"]),
    *(f"{TT}/freefont/{n}.ttf" for n in [
        "FreeSansOblique", "FreeSansBoldOblique", "FreeSerifItalic", "FreeSerifBoldItalic", "FreeMonoBold", "FreeMonoOblique"]),
    *(f"{OT}/{n}.otf" for n in [
        "NimbusSans-Regular", "NimbusSans-Bold", "NimbusSans-Italic", "NimbusSans-BoldItalic",
        "NimbusSansNarrow-Regular", "NimbusSansNarrow-Bold", "NimbusSansNarrow-Oblique",
        "NimbusRoman-Regular", "NimbusRoman-Bold", "NimbusRoman-Italic",
        "NimbusMonoPS-Regular", "NimbusMonoPS-Bold", "NimbusMonoPS-Italic",
        "C059-Roman", "C059-Bold", "C059-Italic", "P052-Roman", "P052-Bold", "P052-Italic",
        "URWBookman-Light", "URWBookman-Demi", "URWGothic-Book", "URWGothic-Demi", "URWGothic-BookOblique"]),
]

# Never seen in training: each has near relatives above, as an unknown drawing's lettering would.
HELDOUT_FONTS = [
    f"{TT}/freefont/FreeSans.ttf", f"{TT}/freefont/FreeSansBold.ttf", f"{TT}/freefont/FreeSerif.ttf",
    f"{TT}/freefont/FreeMono.ttf", f"{TT}/dejavu/DejaVuSansCondensed.ttf", f"{TT}/liberation2/LiberationSerif-Italic.ttf",
    f"{OT}/NimbusRoman-BoldItalic.otf", f"{OT}/P052-BoldItalic.otf", f"{OT}/URWGothic-DemiOblique.otf",
]


def cap_ratio(path):
    """Height of the font's '0' per pixel of font size, so that glyphs are drawn at a height in millimetres."""
    font = ImageFont.truetype(path, 200)
    box = font.getbbox("0")
    return (box[3] - box[1]) / 200


def draw_glyph(path, ratio, ch, height_px, rng, degrade=True):
    """One glyph as a bilevel array (True = ink) cropped to its ink."""
    size = max(4, int(round(height_px / ratio)))
    font = ImageFont.truetype(path, size)
    pad = size // 2 + 4
    canvas = Image.new("L", (size * 2 + 2 * pad, size * 2 + 2 * pad), 0)
    ImageDraw.Draw(canvas).text((pad, pad), ch, font=font, fill=255)
    angle = rng.uniform(-4, 4)
    canvas = canvas.rotate(angle, resample=Image.BICUBIC, expand=True)
    if degrade:
        # A scanned stroke is thinner or fatter than the outline; small glyphs only get the threshold's share.
        morph = rng.random()
        if height_px >= 28 and morph < 0.2:
            canvas = canvas.filter(ImageFilter.MinFilter(3))
        elif morph > 0.8:
            canvas = canvas.filter(ImageFilter.MaxFilter(3 if height_px < 60 else 5))
        threshold = rng.uniform(0.3, 0.7) * 255
    else:
        threshold = 127.5
    ink = np.asarray(canvas, dtype=np.float64) > threshold
    if not ink.any():
        return None
    rows = np.flatnonzero(ink.any(axis=1))
    cols = np.flatnonzero(ink.any(axis=0))
    ink = ink[rows[0]:rows[-1] + 1, cols[0]:cols[-1] + 1].copy()
    if degrade and rng.random() < 0.5:
        # Specks of scanner dirt and dropped pixels inside the glyph's box.
        count = rng.integers(1, 2 + ink.size // 400)
        ys = rng.integers(0, ink.shape[0], count)
        xs = rng.integers(0, ink.shape[1], count)
        ink[ys, xs] = ~ink[ys, xs]
    return ink


def glyph_height(rng):
    mm = rng.uniform(1.2, 8.0)
    dpi = 300 if rng.random() < 0.5 else 600
    return mm * dpi / 25.4


def render_font(job):
    path, count, seed = job
    rng = np.random.default_rng(seed)
    ratio = cap_ratio(path)
    xs, ys = [], []
    for index, ch in enumerate(CLASSES):
        # Labels are mostly numbers: digits get twice the examples, so a digit wins where shapes are alike.
        for _ in range(count * 2 if index < 10 else count):
            ink = draw_glyph(path, ratio, ch, glyph_height(rng), rng)
            if ink is None:
                continue
            xs.append(glyph_input(ink).astype(np.float32))
            ys.append(index)
    return np.stack(xs), np.array(ys, dtype=np.int64)


def heldout_glyphs(seed):
    """Glyphs of the held-out fonts at label sizes, kept small enough to commit."""
    rng = np.random.default_rng(seed)
    out = []
    for path in HELDOUT_FONTS:
        ratio = cap_ratio(path)
        for ch in CLASSES:
            for variant in range(3):
                dpi = 300 if variant < 2 else 600
                mm = rng.uniform(1.5, 4.0) if dpi == 300 else rng.uniform(1.2, 2.2)
                ink = draw_glyph(path, ratio, ch, mm * dpi / 25.4, rng)
                if ink is None:
                    continue
                out.append({"c": ch, "font": os.path.basename(path), "w": int(ink.shape[1]), "h": int(ink.shape[0]),
                             "bits": base64.b64encode(np.packbits(ink.reshape(-1)).tobytes()).decode()})
    return out


def unpack(glyph):
    bits = np.unpackbits(np.frombuffer(base64.b64decode(glyph["bits"]), dtype=np.uint8))[: glyph["w"] * glyph["h"]]
    return bits.reshape(glyph["h"], glyph["w"]).astype(bool)


def build_net(torch):
    nn = torch.nn
    return nn.Sequential(
        nn.Conv2d(1, 12, 3, padding=1), nn.ReLU(), nn.MaxPool2d(2),
        nn.Conv2d(12, 16, 3, padding=1), nn.ReLU(), nn.MaxPool2d(2),
        nn.Flatten(), nn.Linear(400, 64), nn.ReLU(), nn.Linear(64, len(CLASSES)), nn.LogSoftmax(dim=1))


def quantise(tensor):
    """Symmetric per-tensor int8: scale = max |w| / 127."""
    values = tensor.detach().cpu().numpy().astype(np.float64).reshape(-1)
    peak = float(np.abs(values).max())
    scale = peak / 127 if peak > 0 else 1.0
    q = np.clip(np.round(values / scale), -127, 127).astype(np.int8)
    return q, scale


def accuracy(torch, net, inputs, labels):
    with torch.no_grad():
        logp = net(inputs)
    top1 = (logp.argmax(dim=1) == labels)
    costs = -logp.numpy()
    kept = 0
    for row, label in zip(costs, labels.numpy()):
        order = np.argsort(row, kind="stable")
        kept += label < 10 or label in order[:8]
    digits = labels < 10
    return float(top1[digits].float().mean()), float(top1.float().mean()), kept / len(labels)


def write_weights(tensors, path):
    lines = ["// Written by tools/glyph-cnn/train.py; do not edit by hand.",
             "export const GLYPH_WEIGHTS: readonly { scale: number; data: string }[] = ["]
    for q, scale in tensors:
        lines.append(f'  {{ scale: {scale!r}, data: "{base64.b64encode(q.tobytes()).decode()}" }},')
    lines.append("];")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def fixture_cases():
    """Glyphs that exercise the resampling: enlargement, reduction, odd sizes, margins to crop, one pixel."""
    rng = np.random.default_rng(7)
    cases = [np.ones((1, 1), bool), np.ones((3, 1), bool), np.ones((2, 7), bool)]
    ring = np.zeros((9, 6), bool)
    ring[1:8, 1:5] = True
    ring[3:6, 2:4] = False
    cases.append(ring)  # blank margins are cropped first
    for shape in [(13, 9), (41, 27), (57, 70), (120, 45)]:
        cases.append(rng.random(shape) < 0.4)
    ratio = cap_ratio(f"{TT}/dejavu/DejaVuSans.ttf")
    for ch, h in [("8", 22), ("a", 37), ("W", 80)]:
        cases.append(draw_glyph(f"{TT}/dejavu/DejaVuSans.ttf", ratio, ch, h, rng, degrade=False))
    out = []
    for ink in cases:
        out.append({"width": int(ink.shape[1]), "height": int(ink.shape[0]),
                    "bits": "".join("1" if v else "0" for v in ink.reshape(-1)),
                    "input": [round(float(v), 9) for v in glyph_input(ink).reshape(-1)]})
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--per-class", type=int, default=40, help="examples per class and training font")
    parser.add_argument("--epochs", type=int, default=14)
    parser.add_argument("--fixture", action="store_true", help="also rewrite the shared resampling fixture")
    parser.add_argument("--cache", help="an .npz file keeping the drawn training glyphs between runs")
    args = parser.parse_args()

    import torch
    torch.manual_seed(SEED)
    torch.set_num_threads(3)  # the machine is shared
    os.makedirs(os.path.join(OUT, "fixtures"), exist_ok=True)

    if args.fixture:
        with open(os.path.join(OUT, "fixtures", "glyph-input.json"), "w") as f:
            json.dump(fixture_cases(), f, separators=(",", ":"))

    started = time.time()
    heldout = heldout_glyphs(SEED + 1)
    with open(os.path.join(OUT, "fixtures", "glyph-heldout.json"), "w") as f:
        json.dump({"fonts": [os.path.basename(p) for p in HELDOUT_FONTS], "glyphs": heldout}, f, separators=(",", ":"))
    hx = torch.from_numpy(np.stack([glyph_input(unpack(g)).astype(np.float32) for g in heldout])).unsqueeze(1)
    hy = torch.tensor([CLASSES.index(g["c"]) for g in heldout])

    if args.cache and os.path.exists(args.cache):
        with np.load(args.cache) as cached:
            xs, ys = cached["x"], cached["y"]
    else:
        with Pool(3) as pool:
            parts = pool.map(render_font, [(p, args.per_class, SEED + 100 + i) for i, p in enumerate(TRAIN_FONTS)])
        xs, ys = np.concatenate([p[0] for p in parts]), np.concatenate([p[1] for p in parts])
        if args.cache:
            np.savez(args.cache, x=xs, y=ys)
    x = torch.from_numpy(xs).unsqueeze(1)
    y = torch.from_numpy(ys)
    print(f"drew {len(y)} training and {len(hy)} held-out glyphs in {time.time() - started:.0f} s", flush=True)

    net = build_net(torch)
    optimiser = torch.optim.Adam(net.parameters(), lr=3e-3)
    steps_per_epoch = math.ceil(len(y) / 256)
    schedule = torch.optim.lr_scheduler.OneCycleLR(optimiser, max_lr=3e-3, total_steps=args.epochs * steps_per_epoch)
    loss_fn = torch.nn.NLLLoss()
    generator = torch.Generator().manual_seed(SEED)
    for epoch in range(args.epochs):
        net.train()
        order = torch.randperm(len(y), generator=generator)
        total = 0.0
        for start in range(0, len(y), 256):
            batch = order[start:start + 256]
            optimiser.zero_grad()
            loss = loss_fn(net(x[batch]), y[batch])
            loss.backward()
            optimiser.step()
            schedule.step()
            total += float(loss) * len(batch)
        net.eval()
        digits, top1, kept = accuracy(torch, net, hx, hy)
        print(f"epoch {epoch + 1}: loss {total / len(y):.4f}, held-out digits {digits:.4f} top-1 {top1:.4f} kept {kept:.4f}"
              f" ({time.time() - started:.0f} s)", flush=True)

    params = [t for t in net.parameters()]
    tensors = [quantise(t) for t in params]
    with torch.no_grad():
        for t, (q, scale) in zip(params, tensors):
            t.copy_(torch.from_numpy(q.astype(np.float32) * np.float32(scale)).reshape(t.shape))
    digits, top1, kept = accuracy(torch, net, hx, hy)
    print(f"int8: held-out digits {digits:.4f} top-1 {top1:.4f} kept {kept:.4f}", flush=True)
    write_weights(tensors, os.path.join(OUT, "glyph-weights.ts"))
    # The float network with the int8 weights expanded, so both sides of the comparison compute the same thing.
    torch.onnx.export(net, torch.zeros(1, 1, 20, 20), os.path.join(OUT, "fixtures", "glyph-cnn.onnx"),
                      input_names=["input"], output_names=["logp"], dynamic_axes={"input": {0: "n"}, "logp": {0: "n"}},
                      opset_version=13)


if __name__ == "__main__":
    main()
