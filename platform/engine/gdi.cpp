#include "gdi.h"

#include "stretch_reach.h"

namespace bf {

Gdi::Gdi(HandleSpace& handles) : handles_(handles) {
  static const struct {
    Kind kind;
    bool hollow;
    uint32_t pixel;
  } kStock[9] = {
      {Kind::kBrush, false, 0xFFFFFF}, {Kind::kBrush, false, 0xC0C0C0},
      {Kind::kBrush, false, 0x808080}, {Kind::kBrush, false, 0x404040},
      {Kind::kBrush, false, 0x000000}, {Kind::kBrush, true, 0},
      {Kind::kPen, false, 0xFFFFFF},   {Kind::kPen, false, 0x000000},
      {Kind::kPen, true, 0},
  };
  for (int i = 0; i < 9; i++) {
    Object o;
    o.kind = kStock[i].kind;
    o.stock = true;
    o.hollow = kStock[i].hollow;
    o.pixel = kStock[i].pixel;
    stock_[i] = AddObject(std::move(o));
  }
  Object bitmap;
  bitmap.kind = Kind::kBitmap;
  bitmap.stock = true;
  bitmap.bitmap = Bitmap::Create(1, 1, 0);
  defaultBitmap_ = AddObject(std::move(bitmap));
}

Gdi::~Gdi() = default;

HGDIOBJ Gdi::AddObject(Object object) {
  const HGDIOBJ handle = handles_.Allocate();
  if (handle != 0) {
    objects_.Emplace(handle, std::move(object));
  }
  return handle;
}

Gdi::Object* Gdi::FindObject(HGDIOBJ handle, Kind kind) {
  Object* o = objects_.Find(handle);
  return o == nullptr || o->kind != kind ? nullptr : o;
}

Gdi::Context* Gdi::FindContext(HDC hdc) {
  return contexts_.Find(hdc);
}

HDC Gdi::AddContext(Context context) {
  context.brush = stock_[WHITE_BRUSH];
  context.pen = stock_[BLACK_PEN];
  if (!context.display) {
    context.bitmap = defaultBitmap_;
  }
  const HDC hdc = handles_.Allocate();
  if (hdc == 0) {
    return 0;
  }
  contexts_.Emplace(hdc, context);
  counts_.contexts++;
  return hdc;
}

bool Gdi::RemoveContext(HDC hdc) {
  Context* dc = FindContext(hdc);
  if (dc == nullptr) {
    return false;
  }
  const bool dirty = dc->brush != stock_[WHITE_BRUSH] || dc->pen != stock_[BLACK_PEN] ||
                     (!dc->display && dc->bitmap != defaultBitmap_);
  if (dirty) {
    counts_.dirtyReleases++;
  }
  // Whatever it still holds is free to be deleted or selected elsewhere.
  for (HGDIOBJ h : {dc->bitmap, dc->brush, dc->pen}) {
    Object* o = objects_.Find(h);
    if (o != nullptr && o->selectedInto == hdc) {
      o->selectedInto = 0;
    }
  }
  contexts_.Erase(hdc);
  handles_.Release(hdc);
  counts_.contexts--;
  return true;
}

HDC Gdi::CreateDisplayContext(DrawTarget* target) {
  Context dc;
  dc.display = true;
  dc.target = target;
  return AddContext(dc);
}

bool Gdi::ReleaseDisplayContext(HDC hdc, DrawTarget* target) {
  Context* dc = FindContext(hdc);
  if (dc == nullptr || !dc->display || (target != nullptr && dc->target != target)) {
    return false;
  }
  return RemoveContext(hdc);
}

void Gdi::DetachTarget(DrawTarget* target) {
  contexts_.ForEach([target](Context& dc) {
    if (dc.target == target) {
      dc.target = nullptr;
    }
  });
}

HDC Gdi::CreateCompatibleDC(HDC hdc) {
  if (hdc != 0 && FindContext(hdc) == nullptr) {
    return 0;
  }
  return AddContext(Context{});
}

HBITMAP Gdi::CreateCompatibleBitmap(HDC hdc, int16_t width, int16_t height) {
  if (FindContext(hdc) == nullptr || width <= 0 || height <= 0) {
    return 0;
  }
  Object o;
  o.kind = Kind::kBitmap;
  o.bitmap = Bitmap::Create(width, height, 0);
  if (!o.bitmap) {
    return 0;
  }
  const HGDIOBJ handle = AddObject(std::move(o));
  if (handle != 0) {
    counts_.bitmaps++;
  }
  return handle;
}

HBRUSH Gdi::CreateSolidBrush(COLORREF color) {
  Object o;
  o.kind = Kind::kBrush;
  o.pixel = PixelFromColor(color & 0xFFFFFF);
  const HGDIOBJ handle = AddObject(std::move(o));
  if (handle != 0) {
    counts_.brushes++;
  }
  return handle;
}

HPEN Gdi::CreatePen(int16_t style, int16_t width, COLORREF color) {
  (void)width;  // every pen draws one pixel wide
  if (style != PS_SOLID && style != PS_NULL) {
    return 0;
  }
  Object o;
  o.kind = Kind::kPen;
  o.hollow = style == PS_NULL;
  o.pixel = PixelFromColor(color & 0xFFFFFF);
  const HGDIOBJ handle = AddObject(std::move(o));
  if (handle != 0) {
    counts_.pens++;
  }
  return handle;
}

HGDIOBJ Gdi::GetStockObject(int16_t index) {
  if (index < 0 || index >= 9) {
    return 0;
  }
  return stock_[index];
}

HGDIOBJ Gdi::SelectObject(HDC hdc, HGDIOBJ handle) {
  Context* dc = FindContext(hdc);
  Object* found = objects_.Find(handle);
  if (dc == nullptr || found == nullptr) {
    return 0;
  }
  Object& o = *found;
  HGDIOBJ* slot = nullptr;
  switch (o.kind) {
    case Kind::kBitmap:
      // Only a memory context takes a bitmap, and a bitmap sits in one
      // context at a time.
      if (dc->display || (o.selectedInto != 0 && o.selectedInto != hdc)) {
        return 0;
      }
      slot = &dc->bitmap;
      break;
    case Kind::kBrush:
      slot = &dc->brush;
      break;
    case Kind::kPen:
      slot = &dc->pen;
      break;
  }
  const HGDIOBJ previous = *slot;
  Object* prev = objects_.Find(previous);
  if (prev != nullptr && !prev->stock) {
    prev->selectedInto = 0;
  }
  *slot = handle;
  if (!o.stock) {
    o.selectedInto = hdc;
  }
  return previous;
}

BOOL Gdi::DeleteObject(HGDIOBJ handle) {
  Object* found = objects_.Find(handle);
  if (found == nullptr) {
    return FALSE;
  }
  Object& o = *found;
  if (o.stock) {
    counts_.stockDeletes++;
    return TRUE;  // stock objects cannot be deleted; the call is ignored
  }
  if (o.selectedInto != 0) {
    counts_.selectedDeletes++;
    return FALSE;
  }
  switch (o.kind) {
    case Kind::kBitmap:
      counts_.bitmaps--;
      break;
    case Kind::kBrush:
      counts_.brushes--;
      break;
    case Kind::kPen:
      counts_.pens--;
      break;
  }
  objects_.Erase(handle);
  handles_.Release(handle);
  return TRUE;
}

BOOL Gdi::DeleteDC(HDC hdc) {
  Context* dc = FindContext(hdc);
  if (dc == nullptr || dc->display) {
    return FALSE;
  }
  return RemoveContext(hdc) ? TRUE : FALSE;
}

const Bitmap* Gdi::SelectedBitmap(HDC hdc) {
  const Context* dc = contexts_.Find(hdc);
  if (dc == nullptr || dc->display) {
    return nullptr;
  }
  Object* o = FindObject(dc->bitmap, Kind::kBitmap);
  if (o == nullptr) {
    return nullptr;
  }
  WritePending(o);
  return o->bitmap.get();
}

void Gdi::WritePending(Object* o) {
  if (o != nullptr && o->pending) {
    o->pending = false;
    Canvas c = o->bitmap->View();
    FillRect(c, c.Bounds(), o->pendingRect, o->pendingPixel);
  }
}

Gdi::Object* Gdi::PendingBitmapOf(HDC hdc) {
  Context* dc = FindContext(hdc);
  if (dc == nullptr || dc->display) {
    return nullptr;
  }
  Object* o = FindObject(dc->bitmap, Kind::kBitmap);
  return o != nullptr && o->pending ? o : nullptr;
}

HGDIOBJ Gdi::Selected(HDC hdc, int kind) const {
  const Context* dc = contexts_.Find(hdc);
  if (dc == nullptr) {
    return 0;
  }
  return kind == 0 ? dc->bitmap : kind == 1 ? dc->brush : dc->pen;
}

bool Gdi::SurfaceOf(HDC hdc, Surface* s, bool keepPending) {
  Context* dc = FindContext(hdc);
  if (dc == nullptr) {
    return false;
  }
  if (dc->display) {
    s->target = dc->target;
    if (dc->target == nullptr) {
      s->canvas = Canvas{};
      s->clip = Rect{};
      return true;
    }
    const DrawTarget::View view = dc->target->Describe();
    if (view.remote) {
      s->canvas = Canvas{};
      s->clip = Rect{};
      return true;
    }
    s->canvas = view.pixels;
    s->clip = view.clip.Intersect(s->canvas.Bounds());
    s->ox = view.ox;
    s->oy = view.oy;
    return true;
  }
  Object* o = FindObject(dc->bitmap, Kind::kBitmap);
  if (o == nullptr || !o->bitmap) {
    return false;
  }
  if (!keepPending) {
    WritePending(o);
  }
  s->canvas = o->bitmap->View();
  s->clip = s->canvas.Bounds();
  return true;
}

Shape Gdi::ShapeOf(const Context& dc, uint32_t* pen, uint32_t* brush) {
  Shape shape;
  Object* p = FindObject(dc.pen, Kind::kPen);
  Object* b = FindObject(dc.brush, Kind::kBrush);
  if (p != nullptr && !p->hollow) {
    *pen = p->pixel;
    shape.pen = pen;
  }
  if (b != nullptr && !b->hollow) {
    *brush = b->pixel;
    shape.brush = brush;
  }
  return shape;
}

void Gdi::Damage(const Surface& s, const Rect& r) {
  if (s.target == nullptr) {
    return;
  }
  const Rect changed = r.Intersect(s.clip);
  if (!changed.Empty()) {
    s.target->Damaged(changed);
  }
}

BOOL Gdi::DrawShape(HDC hdc, int16_t left, int16_t top, int16_t right, int16_t bottom,
                    void (*draw)(const Canvas&, const Rect&, const Rect&, const Shape&)) {
  Surface s;
  if (!SurfaceOf(hdc, &s)) {
    return FALSE;
  }
  uint32_t pen, brush;
  const Shape shape = ShapeOf(*FindContext(hdc), &pen, &brush);
  const Rect box{left + s.ox, top + s.oy, right + s.ox, bottom + s.oy};
  draw(s.canvas, s.clip, box, shape);
  Damage(s, Rect{std::min(box.left, box.right), std::min(box.top, box.bottom),
                 std::max(box.left, box.right), std::max(box.top, box.bottom)});
  return TRUE;
}

BOOL Gdi::Rectangle(HDC hdc, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  // A large solid interior on a memory bitmap is kept pending, so that an
  // AND blit that follows and covers it takes the fill in one pass.
  Context* dc = FindContext(hdc);
  Object* brush = dc != nullptr ? FindObject(dc->brush, Kind::kBrush) : nullptr;
  Object* pen = dc != nullptr ? FindObject(dc->pen, Kind::kPen) : nullptr;
  Object* bitmap = dc != nullptr && !dc->display ? FindObject(dc->bitmap, Kind::kBitmap) : nullptr;
  if (bitmap != nullptr && brush != nullptr && !brush->hollow && pen != nullptr && !pen->hollow) {
    const Rect box{std::min<int32_t>(left, right), std::min<int32_t>(top, bottom),
                   std::max<int32_t>(left, right), std::max<int32_t>(top, bottom)};
    const Rect inside = Rect{box.left + 1, box.top + 1, box.right - 1, box.bottom - 1}.Intersect(
        bitmap->bitmap->View().Bounds());
    if (int64_t{inside.Width()} * inside.Height() >= 65536) {
      WritePending(bitmap);
      const uint32_t penPixel = pen->pixel;
      DrawRectangle(bitmap->bitmap->View(), bitmap->bitmap->View().Bounds(), box,
                    Shape{&penPixel, nullptr});
      bitmap->pending = true;
      bitmap->pendingRect = inside;
      bitmap->pendingPixel = brush->pixel;
      return TRUE;
    }
  }
  return DrawShape(hdc, left, top, right, bottom, DrawRectangle);
}

BOOL Gdi::Ellipse(HDC hdc, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  return DrawShape(hdc, left, top, right, bottom, DrawEllipse);
}

static Rect ExtentRect(int32_t x, int32_t y, int32_t w, int32_t h) {
  int32_t l, r, t, b;
  bool flipped;
  NormaliseExtent(x, w, &l, &r, &flipped);
  NormaliseExtent(y, h, &t, &b, &flipped);
  return Rect{l, t, r, b};
}

BOOL Gdi::BitBlt(HDC dst, int16_t x, int16_t y, int16_t cx, int16_t cy, HDC src, int16_t xs,
                 int16_t ys, DWORD rop) {
  if (rop != SRCCOPY && rop != SRCAND) {
    return FALSE;
  }
  Object* pending = rop == SRCAND && dst != src ? PendingBitmapOf(dst) : nullptr;
  Surface d, s;
  if (!SurfaceOf(dst, &d, pending != nullptr) || !SurfaceOf(src, &s)) {
    WritePending(pending);
    return FALSE;
  }
  const bool remote = s.target != nullptr && s.target->Remote();
  // An AND onto a pending fill takes the fill in when what lands covers it
  // whole; otherwise the fill is written out first.
  Object* solid = nullptr;
  if (pending != nullptr) {
    const int32_t dx = x + d.ox, dy = y + d.oy, sx = xs + s.ox, sy = ys + s.oy;
    const Rect sourceBounds = remote ? s.target->Clip() : s.canvas.Bounds();
    const Rect landed =
        ExtentRect(dx, dy, cx, cy)
            .Intersect(d.clip)
            .Intersect(d.canvas.Bounds())
            .Intersect(Rect{sourceBounds.left + dx - sx, sourceBounds.top + dy - sy,
                            sourceBounds.right + dx - sx, sourceBounds.bottom + dy - sy});
    if (landed.Intersect(pending->pendingRect) == pending->pendingRect) {
      solid = pending;
      solid->pending = false;
    } else {
      WritePending(pending);
    }
  }
  const BlitOp op = rop == SRCCOPY ? BlitOp::kCopy : BlitOp::kAnd;
  if (remote) {
    return BlitFromRemote(d, x + d.ox, y + d.oy, cx, cy, s.target, xs, ys, op, solid);
  }
  if (solid != nullptr) {
    BlitAndOntoSolid(d.canvas, d.clip, x + d.ox, y + d.oy, cx, cy, s.canvas, xs + s.ox, ys + s.oy,
                     solid->pendingRect, solid->pendingPixel);
    return TRUE;
  }
  Blit(d.canvas, d.clip, x + d.ox, y + d.oy, cx, cy, s.canvas, xs + s.ox, ys + s.oy, op);
  Damage(d, ExtentRect(x + d.ox, y + d.oy, cx, cy));
  return TRUE;
}

// The source's pixels come a band of rows at a time, so that no second copy
// of a whole screen is ever held; only the part that lands is fetched.
BOOL Gdi::BlitFromRemote(const Surface& d, int32_t x, int32_t y, int32_t cx, int32_t cy,
                         DrawTarget* source, int32_t xs, int32_t ys, BlitOp op, Object* solid) {
  const Rect dstRect = ExtentRect(x, y, cx, cy);
  const Rect visible = dstRect.Intersect(d.clip).Intersect(d.canvas.Bounds());
  const Rect sourceBounds = source->Clip();
  // The source rectangle of what is visible, within the source's bounds.
  const Rect wanted{visible.left - x + xs, visible.top - y + ys, visible.right - x + xs,
                    visible.bottom - y + ys};
  const Rect area = wanted.Intersect(sourceBounds);
  if (area.Empty()) {
    return TRUE;
  }
  // A pending fill (which what lands covers whole) is taken in band by band.
  const Rect solidRect = solid != nullptr ? solid->pendingRect : Rect{};
  const uint32_t solidPixel = solid != nullptr ? solid->pendingPixel : 0;
  constexpr int32_t kBandRows = 64;
  std::unique_ptr<Bitmap> band;
  for (int32_t top = area.top; top < area.bottom; top += kBandRows) {
    const Rect part{area.left, top, area.right, std::min(area.bottom, top + kBandRows)};
    if (!band || band->Height() != part.Height()) {
      band = Bitmap::Create(part.Width(), part.Height(), 0);
      if (!band) {
        return FALSE;
      }
    }
    if (!source->Fetch(part, *band)) {
      return FALSE;
    }
    const int32_t dx = part.left - xs + x;
    const int32_t dy = part.top - ys + y;
    if (solid != nullptr) {
      BlitAndOntoSolid(d.canvas, d.clip, dx, dy, part.Width(), part.Height(), band->View(), 0, 0,
                       solidRect, solidPixel);
    } else {
      Blit(d.canvas, d.clip, dx, dy, part.Width(), part.Height(), band->View(), 0, 0, op);
    }
  }
  Damage(d, visible);
  return TRUE;
}

BOOL Gdi::StretchBlt(HDC dst, int16_t x, int16_t y, int16_t cx, int16_t cy, HDC src, int16_t xs,
                     int16_t ys, int16_t cxs, int16_t cys, DWORD rop) {
  if (rop != SRCCOPY) {
    return FALSE;
  }
  Surface d, s;
  if (!SurfaceOf(dst, &d) || !SurfaceOf(src, &s)) {
    return FALSE;
  }
  // A stretch whose mapping reaches no pixel fails, as the reference GDI's
  // does, and draws nothing (nor would it have).
  if (d.canvas.pixels != nullptr && s.canvas.pixels != nullptr &&
      !StretchReachesAPixel(d.clip, x + d.ox, y + d.oy, cx, cy, s.canvas.Bounds(), xs + s.ox,
                            ys + s.oy, cxs, cys)) {
    return FALSE;
  }
  Stretch(d.canvas, d.clip, x + d.ox, y + d.oy, cx, cy, s.canvas, xs + s.ox, ys + s.oy, cxs, cys);
  Damage(d, ExtentRect(x + d.ox, y + d.oy, cx, cy));
  return TRUE;
}

}  // namespace bf
