/*
 * Implements the recording canvas: each drawing call appends one DrawOp to ops, stamped with the
 * canvas's current antialias flag and scroll offset, so a test can read back what a painter drew,
 * in order. Text is measured by fixed per-unit widths rather than a real font, and wrap_lines
 * supplies the line breaks that measure counts. draw_layer runs its painter against a fresh inner
 * canvas, stores that canvas's ops in layers, and leaves only an index op in the main list.
 * texts() reads back the strings of the text and wrapped ops.
 */
#include "tray/ui/recording_canvas.h"

#include <algorithm>
#include <cmath>

namespace ks::tray {

// Regular weight is 0.55 of px per UTF-16 unit and every other weight 0.6; a 12px regular font
// gives 6.6 per unit.
float RecordingCanvas::char_width(const FontSpec& f) {
  return f.px * (f.weight == FontWeight::regular ? 0.55f : 0.6f);
}

namespace {
// Fills only the fields shared by every op; pen, points, cap, arc angles, text and font stay at
// their defaults for the caller to set afterwards.
DrawOp op(DrawOp::Kind k, Argb c, float x, float y, float w, float h, float r, bool aa,
          float scroll) {
  DrawOp o{};
  o.kind = k;
  o.colour = c;
  o.x = x, o.y = y, o.w = w, o.h = h, o.r = r;
  o.antialias = aa;
  o.scroll = scroll;
  return o;
}
}  // namespace

void RecordingCanvas::fill_rect(Argb c, float x, float y, float w, float h) {
  ops.push_back(op(DrawOp::k_rect, c, x, y, w, h, 0, antialias, scroll));
}
void RecordingCanvas::fill_round_rect(Argb c, float x, float y, float w, float h, float r) {
  ops.push_back(op(DrawOp::k_round_fill, c, x, y, w, h, r, antialias, scroll));
}
void RecordingCanvas::stroke_round_rect(Argb c, float x, float y, float w, float h, float r,
                                        float pen) {
  ops.push_back(op(DrawOp::k_round_stroke, c, x, y, w, h, r, antialias, scroll));
  // The pen is set on the pushed copy through back(), because op() leaves it at zero.
  ops.back().pen = pen;
}
void RecordingCanvas::fill_ellipse(Argb c, float x, float y, float w, float h) {
  ops.push_back(op(DrawOp::k_ellipse_fill, c, x, y, w, h, 0, antialias, scroll));
}
void RecordingCanvas::stroke_ellipse(Argb c, float x, float y, float w, float h, float pen) {
  ops.push_back(op(DrawOp::k_ellipse_stroke, c, x, y, w, h, 0, antialias, scroll));
  ops.back().pen = pen;
}
void RecordingCanvas::line(Argb c, float x1, float y1, float x2, float y2, float pen) {
  // A line is stored as its start plus a delta in w and h, so w and h can be negative: from (10,5)
  // to (4,9) records x 10, y 5, w -6, h 4.
  ops.push_back(op(DrawOp::k_line, c, x1, y1, x2 - x1, y2 - y1, 0, antialias, scroll));
  ops.back().pen = pen;
}
void RecordingCanvas::stroke_polyline(Argb c, const Pt* pts, size_t n, bool closed, float pen,
                                      LineCap cap, bool) {
  DrawOp o = op(DrawOp::k_polyline, c, 0, 0, 0, 0, 0, antialias, scroll);
  o.pts.assign(pts, pts + n);
  o.closed = closed;
  o.pen = pen;
  o.cap = cap;
  ops.push_back(std::move(o));
}
void RecordingCanvas::stroke_arc(Argb c, float x, float y, float w, float h, float start,
                                 float sweep, float pen, LineCap cap) {
  DrawOp o = op(DrawOp::k_arc, c, x, y, w, h, 0, antialias, scroll);
  o.start = start;
  o.sweep = sweep;
  o.pen = pen;
  o.cap = cap;
  ops.push_back(std::move(o));
}
void RecordingCanvas::clear(Argb c) {
  ops.push_back(op(DrawOp::k_clear, c, 0, 0, 0, 0, 0, antialias, scroll));
}
void RecordingCanvas::erase_line(float x1, float y1, float x2, float y2, float pen) {
  // Erase ops carry colour 0; only their geometry and pen describe them.
  ops.push_back(op(DrawOp::k_erase_line, 0, x1, y1, x2 - x1, y2 - y1, 0, antialias, scroll));
  ops.back().pen = pen;
}
void RecordingCanvas::erase_rect(float x, float y, float w, float h) {
  ops.push_back(op(DrawOp::k_erase_rect, 0, x, y, w, h, 0, antialias, scroll));
}
void RecordingCanvas::draw_layer(int px, float x, float y, float size,
                                 const std::function<void(Canvas&)>& paint) {
  // The inner canvas starts from default state (antialias on, scroll 0, scale 1), not this
  // canvas's, and any layers it records itself are dropped with it.
  RecordingCanvas inner;
  paint(inner);
  layers.push_back(std::move(inner.ops));
  // The layer's square size goes in w and h and its pixel size in r.
  DrawOp o = op(DrawOp::k_layer, 0, x, y, size, size, static_cast<float>(px), antialias, scroll);
  // Taken after the push, so the index names the entry just added.
  o.layer = static_cast<int>(layers.size()) - 1;
  ops.push_back(std::move(o));
}

namespace {

// Lines of text wrapped at words within width (a word wider than the width stands alone).
std::vector<std::u16string> wrap_lines(const std::u16string& text, float cw, float width) {
  std::vector<std::u16string> lines;
  std::u16string cur;
  size_t i = 0;
  // The loop runs while i equals size as well, so the last word is still processed; each pass
  // takes the word from i up to the next space or newline.
  while (i <= text.size()) {
    size_t j = i;
    while (j < text.size() && text[j] != u' ' && text[j] != u'\n') ++j;
    std::u16string word = text.substr(i, j - i);
    std::u16string trial = cur.empty() ? word : cur + u" " + word;
    // A line breaks only when it already holds text and adding the word would pass the width; a
    // width of 0 or less breaks only at newlines. With cw 6 and width 30, "ab cd ef" keeps "ab cd"
    // (30 is not over 30), then "ab cd ef" at 48 breaks, giving "ab cd" and "ef".
    if (!cur.empty() && width > 0 && static_cast<float>(trial.size()) * cw > width) {
      lines.push_back(cur);
      cur = word;
    } else {
      cur = trial;
    }
    // A newline ends the line even when it is empty, so "a\n\nb" yields "a", "", "b".
    if (j < text.size() && text[j] == u'\n') {
      lines.push_back(cur);
      cur.clear();
    }
    i = j + 1;
  }
  // Empty text still yields one empty line, while an empty line left after a final newline is
  // dropped.
  if (!cur.empty() || lines.empty()) lines.push_back(cur);
  return lines;
}

}  // namespace

TextSize RecordingCanvas::measure(const std::u16string& text, const FontSpec& f, float box_w,
                                  float box_h, bool wrap) {
  // Empty text measures zero by zero, not one line high.
  if (text.empty()) return {0, 0};
  const float cw = char_width(f), lh = line_height(f);
  // Unwrapped text is one line: 10 units at 12px regular measure 66 by 15.
  if (!wrap) return {static_cast<float>(text.size()) * cw, lh};
  auto lines = wrap_lines(text, cw, box_w);
  float w = 0;
  for (auto& l : lines) w = std::max(w, static_cast<float>(l.size()) * cw);
  size_t fit = lines.size();
  // A positive box height caps the height at whole lines: box_h 40 with 15-high lines allows 2, so
  // 30, however many lines wrapped. The width still counts every line.
  if (box_h > 0) fit = std::min(fit, static_cast<size_t>(std::floor(box_h / lh)));
  return {w, static_cast<float>(fit) * lh};
}

void RecordingCanvas::draw_line_text(const std::u16string& text, const FontSpec& f, Argb c, float x,
                                     float y, float w, float h, TextAlign) {
  std::u16string shown = text;
  const float cw = char_width(f);
  // Text wider than w is cut to floor(w / cw) - 1 units plus an ellipsis: w 33 with cw 6.6 keeps 4
  // units. A width of 0 or less never trims, and the alignment is not recorded.
  if (w > 0 && static_cast<float>(text.size()) * cw > w) {
    size_t keep = static_cast<size_t>(std::max(0.0f, std::floor(w / cw) - 1));
    shown = text.substr(0, keep) + u"\u2026";
  }
  ops.push_back(op(DrawOp::k_text, c, x, y, w, h, 0, antialias, scroll));
  ops.back().text = shown;
  ops.back().font = f;
}

void RecordingCanvas::draw_wrapped(const std::u16string& text, const FontSpec& f, Argb c, float x,
                                   float y, float w, float h) {
  // Wrapped text is stored whole; its line breaks are not recorded.
  ops.push_back(op(DrawOp::k_wrapped, c, x, y, w, h, 0, antialias, scroll));
  ops.back().text = text;
  ops.back().font = f;
}

std::vector<std::u16string> RecordingCanvas::texts() const {
  std::vector<std::u16string> out;
  // Only text and wrapped ops count, and ops inside layers are not searched.
  for (auto& o : ops)
    if (o.kind == DrawOp::k_text || o.kind == DrawOp::k_wrapped) out.push_back(o.text);
  return out;
}

}  // namespace ks::tray
