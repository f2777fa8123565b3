// Written by tools/glyph-cnn/train.py; do not edit by hand.
export const GLYPH_WEIGHTS: readonly { scale: number; data: string }[] = [];
