/*
 * Draws the platform's device-context calls with Qt. A CDC either borrows a painter from a window
 * that is being painted, or draws into the QImage of a selected bitmap (a memory DC). Its HDC is
 * its own address, listed in a set of live contexts so that FromHandle can check it. The selected
 * font, pen, brush and bitmap are shared GDI records looked up by handle, and defaults are
 * selected at construction, so drawing code always finds one. Painter calls go through a QPainter
 * made on first use. Pixel-level work goes through Image(), which ends that painter first, so the
 * two never draw into the image at once.
 */
#include "platform/ui/Dc.h"

#include <QFontMetrics>
#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "platform/ui/GdiData.h"
#include "platform/ui/SysColor.h"
#include "platform/ui/WindowRecord.h"

namespace {

// Every CDC that holds a handle is listed here: CreateCompatibleDC and UiAttachPainter insert it,
// and DeleteDC erases it.
std::unordered_set<CDC*>& LiveDcs() {
  static std::unordered_set<CDC*> dcs;
  return dcs;
}

// Any ternary raster operation: bit i of the code is the result for the
// pattern, source and destination bits (P << 2 | S << 1 | D) equal to i.
inline uint32_t Rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
  // These are fast paths for the four codes most often used. Each gives the same result as the
  // loop below: by the rule above, 0xCC has bits 2, 3, 6 and 7 set, which are exactly the cases
  // where S is 1, so the result is s.
  switch (code) {
    case 0xCC: return s;
    case 0x66: return s ^ d;
    case 0x88: return s & d;
    case 0xEE: return s | d;
    default: break;
  }
  // The general case ORs together one product term for each set bit. Each term is all ones only
  // where p, s and d match that bit's pattern, and this is done for all 32 bits at once.
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (code & (1 << i)) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return r;
}

// The mask 0x33 picks the cases where S is 0, and shifting right by 2 lines up the matching cases
// where S is 1. If those agree, the source cannot change the result. Example: for 0xF0, both sides
// give 0x30, so no source is used; for 0xCC, one side gives 0x00 and the other 0x33, so the source
// is used.
inline bool RopUsesSource(uint8_t code) { return ((code >> 2) & 0x33) != (code & 0x33); }

// Returns false for codes that have no Qt raster operation here. SourceOver stands in for a plain
// copy, because the source image built in StretchBlt is opaque RGB32.
bool CompositionFor(uint8_t code, QPainter::CompositionMode& mode) {
  switch (code) {
    case 0xCC: mode = QPainter::CompositionMode_SourceOver; return true;
    case 0x66: mode = QPainter::RasterOp_SourceXorDestination; return true;
    case 0x88: mode = QPainter::RasterOp_SourceAndDestination; return true;
    case 0xEE: mode = QPainter::RasterOp_SourceOrDestination; return true;
    case 0x33: mode = QPainter::RasterOp_NotSource; return true;
    case 0x44: mode = QPainter::RasterOp_SourceAndNotDestination; return true;
    case 0x11: mode = QPainter::RasterOp_NotSourceAndNotDestination; return true;
    case 0xBB: mode = QPainter::RasterOp_NotSourceOrDestination; return true;
    default: return false;
  }
}

// Takes exclusive right and bottom edges and normalizes them, so reversed corners give the same
// box. Example: Rect(10, 10, 0, 0) covers 0 to 9 on each axis, just as Rect(0, 0, 10, 10) does.
QRect Rect(int l, int t, int r, int b) { return QRect(l, t, r - l, b - t).normalized(); }

}  // namespace

CDC* UiDcFromHandle(HDC hdc) { return CDC::FromHandle(hdc); }

// The state behind a CDC. The sel* pointers name the wrapper objects that callers selected and get
// back. The shared records next to them hold what the drawing code actually reads.
struct CDC::Impl {
  QPainter* external = nullptr;     // paint in progress (not owned)
  QSize externalSize;
  std::shared_ptr<UiGdiData> bitmap;  // memory DC target
  mutable std::unique_ptr<QPainter> own;
  bool memory = false;
  std::shared_ptr<UiGdiData> font, pen, brush;
  CBitmap* selBitmap = nullptr;
  CFont* selFont = nullptr;
  CPen* selPen = nullptr;
  CBrush* selBrush = nullptr;
  CBitmap defBitmap;
  CFont defFont;
  CPen defPen;
  CBrush defBrush;
  CGdiObject stockWrapper;  // what SelectStockObject hands back
  COLORREF text = RGB(0, 0, 0);
  COLORREF bk = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  QPoint pos;
  bool hasClip = false;
  QRegion clip;
};

// The stock font, pen and brush and a 1x1 bitmap are selected from the start. Drawing code
// dereferences font, pen, brush and bitmap without checking them, so this is what makes that work.
CDC::CDC() : d_(std::make_unique<Impl>()) {
  d_->defBitmap.CreateCompatibleBitmap(nullptr, 1, 1);
  d_->defFont.Attach(GetStockObject(DEFAULT_GUI_FONT));
  d_->defPen.Attach(GetStockObject(BLACK_PEN));
  d_->defBrush.Attach(GetStockObject(WHITE_BRUSH));
  d_->bitmap = UiGdiFind(d_->defBitmap.m_hObject);
  d_->font = UiGdiFind(d_->defFont.m_hObject);
  d_->pen = UiGdiFind(d_->defPen.m_hObject);
  d_->brush = UiGdiFind(d_->defBrush.m_hObject);
  d_->selBitmap = &d_->defBitmap;
  d_->selFont = &d_->defFont;
  d_->selPen = &d_->defPen;
  d_->selBrush = &d_->defBrush;
}

CDC::~CDC() {
  // The context is released first, so any painter it made is ended before its bitmap records can
  // go away.
  DeleteDC();
  // Stock objects are shared: the wrappers must let them go, not delete them.
  d_->defFont.Detach();
  d_->defPen.Detach();
  d_->defBrush.Detach();
  d_->stockWrapper.Detach();
}

// A handle is only accepted if it is still in the live set. A deleted context, or any other
// pointer, gives nullptr.
CDC* CDC::FromHandle(HDC hdc) {
  CDC* dc = reinterpret_cast<CDC*>(hdc);
  return dc && LiveDcs().count(dc) ? dc : nullptr;
}

// The argument is not used. The context always starts over on its 1x1 default bitmap and becomes a
// memory DC.
BOOL CDC::CreateCompatibleDC(CDC*) {
  DeleteDC();
  d_->memory = true;
  d_->bitmap = UiGdiFind(d_->defBitmap.m_hObject);
  d_->selBitmap = &d_->defBitmap;
  m_hDC = reinterpret_cast<HDC>(this);
  LiveDcs().insert(this);
  return TRUE;
}

BOOL CDC::DeleteDC() {
  if (!m_hDC) return FALSE;
  // An owned painter has to be ended before its image can be reused or freed.
  if (d_->own) d_->own->end(), d_->own.reset();
  // Only the clip that this context put on a borrowed painter is cleared, so the painter goes back
  // to its owner without it.
  if (d_->external && d_->hasClip) d_->external->setClipping(false);
  d_->external = nullptr;
  d_->memory = false;
  d_->hasClip = false;
  LiveDcs().erase(this);
  m_hDC = nullptr;
  return TRUE;
}

// The painter is not owned. Its size is kept because GetClipBox and GetDeviceCaps have no image to
// measure.
void CDC::UiAttachPainter(QPainter* painter, int width, int height) {
  DeleteDC();
  d_->external = painter;
  d_->externalSize = QSize(width, height);
  m_hDC = reinterpret_cast<HDC>(this);
  LiveDcs().insert(this);
}

void CDC::UiAttachImage(int width, int height) {
  CreateCompatibleDC(nullptr);
  auto data = std::make_shared<UiGdiData>();
  // Each side is clamped to 1..8192. For example, 0 becomes 1 and 10000 becomes 8192. The image is
  // not tied to any CBitmap, so GetCurrentBitmap still returns the default one.
  data->image = QImage(std::clamp(width, 1, 8192), std::clamp(height, 1, 8192), QImage::Format_RGB32);
  data->image.fill(Qt::white);
  d_->bitmap = data;
}

bool CDC::IsMemory() const { return d_->memory; }

QPainter* CDC::Painter() const {
  if (!m_hDC) return nullptr;
  if (d_->external) return d_->external;
  // The painter is made on first use over the current bitmap's image. Image() and SelectObject end
  // it, and the next call makes a new one.
  if (!d_->own) {
    d_->own = std::make_unique<QPainter>(&d_->bitmap->image);
    // A clip selected while no painter existed is applied here.
    if (d_->hasClip) d_->own->setClipRegion(d_->clip);
  }
  return d_->own.get();
}

QImage* CDC::Image() const {
  if (!m_hDC || !d_->memory) return nullptr;
  // The painter is ended before the caller touches pixels directly, so painter drawing and direct
  // writes never overlap.
  if (d_->own) d_->own->end(), d_->own.reset();
  return &d_->bitmap->image;
}

// ---------------------------------------------------------------------------
// Objects

CBitmap* CDC::SelectObject(CBitmap* bitmap) {
  // Only a memory DC takes a bitmap. A handle that is not a known bitmap changes nothing and
  // returns nullptr.
  if (!bitmap || !d_->memory) return nullptr;
  auto data = UiGdiFind(bitmap->m_hObject, UiGdiKind::Bitmap);
  if (!data) return nullptr;
  // Drawing into the old bitmap is ended before the image changes under it.
  Image();  // end drawing into the old bitmap
  CBitmap* old = d_->selBitmap;
  d_->bitmap = data;
  d_->selBitmap = bitmap;
  return old;
}

CFont* CDC::SelectObject(CFont* font) {
  auto data = font ? UiGdiFind(font->m_hObject, UiGdiKind::Font) : nullptr;
  if (!data) return nullptr;
  CFont* old = d_->selFont;
  d_->font = data;
  d_->selFont = font;
  return old;
}

CPen* CDC::SelectObject(CPen* pen) {
  auto data = pen ? UiGdiFind(pen->m_hObject, UiGdiKind::Pen) : nullptr;
  if (!data) return nullptr;
  CPen* old = d_->selPen;
  d_->pen = data;
  d_->selPen = pen;
  return old;
}

CBrush* CDC::SelectObject(CBrush* brush) {
  auto data = brush ? UiGdiFind(brush->m_hObject, UiGdiKind::Brush) : nullptr;
  if (!data) return nullptr;
  CBrush* old = d_->selBrush;
  d_->brush = data;
  d_->selBrush = brush;
  return old;
}

CGdiObject* CDC::SelectStockObject(int index) {
  HGDIOBJ h = GetStockObject(index);
  auto data = UiGdiFind(h);
  if (!data) return nullptr;
  CGdiObject* old = nullptr;
  // Only brushes, pens and fonts are switched. Any other kind of stock object returns nullptr and
  // leaves the selection as it was.
  switch (data->kind) {
    case UiGdiKind::Brush: old = d_->selBrush, d_->brush = data, d_->selBrush = &d_->defBrush; break;
    case UiGdiKind::Pen: old = d_->selPen, d_->pen = data, d_->selPen = &d_->defPen; break;
    case UiGdiKind::Font: old = d_->selFont, d_->font = data, d_->selFont = &d_->defFont; break;
    default: return nullptr;
  }
  return old;
}

CFont* CDC::GetCurrentFont() const { return d_->selFont; }
CBitmap* CDC::GetCurrentBitmap() const { return d_->selBitmap; }

int CDC::SelectClipRgn(CRgn* region) {
  auto data = region ? UiGdiFind(region->m_hObject, UiGdiKind::Region) : nullptr;
  // A null region removes the clip. A region that is not in the GDI table is refused and the clip
  // stays as it was.
  if (region && !data) return RGN_ERROR;
  d_->hasClip = data != nullptr;
  // The region is copied, so changing the CRgn later does not move this clip.
  d_->clip = data ? data->region : QRegion();
  // The clip is applied to the painter in use right away. A painter made later gets it from
  // Painter().
  if (QPainter* p = d_->external ? d_->external : d_->own.get()) {
    if (d_->hasClip)
      p->setClipRegion(d_->clip);
    else
      p->setClipping(false);
  }
  // With no clip the whole surface counts as one rectangle. Otherwise an empty region is
  // NULLREGION, one rectangle is SIMPLEREGION and more than one is COMPLEXREGION.
  if (!d_->hasClip) return SIMPLEREGION;
  return d_->clip.isEmpty() ? NULLREGION : (d_->clip.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION);
}

int CDC::IntersectClipRect(int left, int top, int right, int bottom) {
  QRegion r(Rect(left, top, right, bottom));
  CRgn rgn;
  rgn.CreateRectRgn(0, 0, 0, 0);
  // A temporary region holds the intersection, or just the rectangle when there was no clip.
  // SelectClipRgn copies it before the CRgn is destroyed at return.
  UiGdiFind(rgn.m_hObject)->region = d_->hasClip ? d_->clip.intersected(r) : r;
  return SelectClipRgn(&rgn);
}

int CDC::GetClipBox(LPRECT rect) const {
  if (!rect) return RGN_ERROR;
  QRect b;
  // The box is the clip's bounds, or else the whole borrowed painter or image. It is turned into a
  // RECT with exclusive right and bottom edges.
  if (d_->hasClip)
    b = d_->clip.boundingRect();
  else if (d_->external)
    b = QRect(QPoint(0, 0), d_->externalSize);
  else
    b = d_->bitmap->image.rect();
  *rect = RECT{b.left(), b.top(), b.left() + b.width(), b.top() + b.height()};
  return b.isEmpty() ? NULLREGION : SIMPLEREGION;
}

COLORREF CDC::SetTextColor(COLORREF c) { return std::exchange(d_->text, c); }
COLORREF CDC::GetTextColor() const { return d_->text; }
COLORREF CDC::SetBkColor(COLORREF c) { return std::exchange(d_->bk, c); }
COLORREF CDC::GetBkColor() const { return d_->bk; }
// Any mode other than these two is refused: it returns 0 and leaves the mode as it was.
int CDC::SetBkMode(int mode) {
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  return std::exchange(d_->bkMode, mode);
}
int CDC::GetBkMode() const { return d_->bkMode; }

// ---------------------------------------------------------------------------
// Blits

BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* source, int xSrc, int ySrc, DWORD rop) {
  // Equal extents mean the source is copied without scaling, though negative extents can still
  // mirror it.
  return StretchBlt(x, y, width, height, source, xSrc, ySrc, width, height, rop);
}

BOOL CDC::StretchBlt(int x, int y, int width, int height, CDC* source, int xSrc, int ySrc, int srcWidth,
                     int srcHeight, DWORD rop) {
  if (!m_hDC) return FALSE;
  // The ternary code is read from bits 16 to 23 of `rop`.
  const uint8_t code = static_cast<uint8_t>((rop >> 16) & 0xFF);
  const bool usesSource = RopUsesSource(code);
  QImage src;
  if (usesSource) {
    // Image() ends any painter on the source, so pending drawing is in the pixels read. A call
    // that needs a source but has none, as PatBlt passes, returns FALSE.
    QImage* srcImage = source ? source->Image() : nullptr;
    if (!srcImage || width == 0 || height == 0 || srcWidth == 0 || srcHeight == 0) return FALSE;
    // Negative extents mirror, as on the platform.
    bool mirrorX = (width < 0) != (srcWidth < 0), mirrorY = (height < 0) != (srcHeight < 0);
    // Qt normalizes a negative width to the columns just before x. For example, x 10 with width -3
    // gives columns 7 to 9, and the shift by one makes them 8 to 10, ending at x.
    QRect sr = QRect(xSrc, ySrc, srcWidth, srcHeight).normalized();
    if (srcWidth < 0) sr.translate(1, 0);
    if (srcHeight < 0) sr.translate(0, 1);
    // Pixels outside the source bitmap read as black.
    src = QImage(sr.size(), QImage::Format_RGB32);
    src.fill(Qt::black);
    {
      // Source mode copies the pixels outright instead of blending them over the black fill.
      QPainter cp(&src);
      cp.setCompositionMode(QPainter::CompositionMode_Source);
      cp.drawImage(QPoint(0, 0), *srcImage, sr);
    }
    int w = std::abs(width), h = std::abs(height);
    // The source is scaled by nearest pixel to the destination size. It is mirrored only
    // afterwards, when exactly one of the two extents on an axis is negative.
    if (src.width() != w || src.height() != h) src = src.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (mirrorX || mirrorY) src = src.mirrored(mirrorX, mirrorY);
  }
  QRect dr = QRect(x, y, width, height).normalized();
  if (width < 0) dr.translate(1, 0);
  if (height < 0) dr.translate(0, 1);
  // The brush colour is the P operand, and a hollow brush counts as zero.
  const QRgb pattern = d_->brush->brush.style() == Qt::NoBrush ? 0 : d_->brush->brush.color().rgb();

  // On a memory DC every code is applied exactly, pixel by pixel, through Rop3. The clip is tested
  // per pixel, and the source row is indexed from the destination's top-left corner.
  if (QImage* dst = IsMemory() ? Image() : nullptr) {
    QRect clipped = dr.intersected(dst->rect());
    for (int yy = clipped.top(); yy <= clipped.bottom(); ++yy) {
      auto* line = reinterpret_cast<QRgb*>(dst->scanLine(yy));
      const QRgb* sline = usesSource ? reinterpret_cast<const QRgb*>(src.constScanLine(yy - dr.top())) : nullptr;
      for (int xx = clipped.left(); xx <= clipped.right(); ++xx) {
        if (d_->hasClip && !d_->clip.contains(QPoint(xx, yy))) continue;
        uint32_t s = sline ? sline[xx - dr.left()] : 0;
        // Inverting operands would also flip the alpha byte. Only the colour bits are kept, and
        // each pixel is forced opaque.
        line[xx] = (Rop3(code, pattern, s, line[xx]) & 0x00FFFFFFu) | 0xFF000000u;
      }
    }
    return TRUE;
  }

  QPainter* p = Painter();
  if (!p) return FALSE;
  p->save();
  // By the code rule, 0x00 is false in every case and 0xFF true, so they fill black and white.
  if (code == 0x00 || code == 0xFF) {
    p->fillRect(dr, code ? Qt::white : Qt::black);
  } else if (code == 0xF0) {
    p->fillRect(dr, QColor::fromRgb(pattern));
  } else if (code == 0x55) {
    // By the rule, 0x55 is true exactly where D is 0, so it inverts the destination; XOR with
    // white does that here.
    p->setCompositionMode(QPainter::RasterOp_NotDestination);
    p->fillRect(dr, Qt::white);
  } else if (usesSource) {
    QPainter::CompositionMode mode;
    // Source codes that have no Qt raster operation are drawn as a plain copy.
    if (!CompositionFor(code, mode)) mode = QPainter::CompositionMode_SourceOver;
    p->setCompositionMode(mode);
    p->drawImage(dr.topLeft(), src);
  }
  p->restore();
  return TRUE;
}

BOOL CDC::PatBlt(int x, int y, int width, int height, DWORD rop) {
  // There is no source, so only codes that ignore it draw anything.
  return StretchBlt(x, y, width, height, nullptr, 0, 0, width, height, rop);
}

// ---------------------------------------------------------------------------
// Shapes

void CDC::FillSolidRect(LPCRECT r, COLORREF colour) {
  if (!r) return;
  FillSolidRect(r->left, r->top, r->right - r->left, r->bottom - r->top, colour);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF colour) {
  QPainter* p = Painter();
  if (!p) return;
  d_->bk = colour;  // the platform fills through the background colour and leaves it set
  p->fillRect(QRect(x, y, cx, cy).normalized(), UiColor(colour));
}

void CDC::FillRect(LPCRECT r, CBrush* brush) {
  auto data = brush ? UiGdiFind(brush->m_hObject, UiGdiKind::Brush) : nullptr;
  QPainter* p = Painter();
  if (!r || !data || !p) return;
  p->fillRect(Rect(r->left, r->top, r->right, r->bottom), data->brush);
}

void CDC::FrameRect(LPCRECT r, CBrush* brush) {
  auto data = brush ? UiGdiFind(brush->m_hObject, UiGdiKind::Brush) : nullptr;
  QPainter* p = Painter();
  if (!r || !data || !p || r->right <= r->left || r->bottom <= r->top) return;
  QRect q = Rect(r->left, r->top, r->right, r->bottom);
  // q.bottom() and q.right() are the last row and column inside the box. For example, a rectangle
  // 0,0,10,5 gets lines at row 4 and column 9.
  p->fillRect(QRect(q.left(), q.top(), q.width(), 1), data->brush);
  p->fillRect(QRect(q.left(), q.bottom(), q.width(), 1), data->brush);
  p->fillRect(QRect(q.left(), q.top(), 1, q.height()), data->brush);
  p->fillRect(QRect(q.right(), q.top(), 1, q.height()), data->brush);
}

BOOL CDC::Rectangle(int left, int top, int right, int bottom) {
  QPainter* p = Painter();
  if (!p || right - left < 1 || bottom - top < 1) return FALSE;
  p->save();
  p->setRenderHint(QPainter::Antialiasing, false);
  // The right and bottom edges are outside the figure.
  QRect q(left, top, right - left, bottom - top);
  if (d_->brush->brush.style() != Qt::NoBrush) p->fillRect(q, d_->brush->brush);
  if (d_->pen->pen.style() != Qt::NoPen) {
    QPen pen = d_->pen->pen;
    pen.setJoinStyle(Qt::MiterJoin);
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
    // Qt draws a one-pixel outline width+1 pixels wide. Shrinking by one keeps the outline on the
    // filled pixels.
    p->drawRect(q.adjusted(0, 0, -1, -1));
  }
  p->restore();
  return TRUE;
}

BOOL CDC::Ellipse(int left, int top, int right, int bottom) {
  QPainter* p = Painter();
  if (!p) return FALSE;
  p->save();
  p->setPen(d_->pen->pen);
  p->setBrush(d_->brush->brush);
  // The right and bottom edges are left out, as with Rectangle. The current pen and brush are used
  // as they are.
  p->drawEllipse(Rect(left, top, right - 1, bottom - 1));
  p->restore();
  return TRUE;
}

void CDC::Draw3dRect(LPCRECT r, COLORREF topLeft, COLORREF bottomRight) {
  if (r) Draw3dRect(r->left, r->top, r->right - r->left, r->bottom - r->top, topLeft, bottomRight);
}

void CDC::Draw3dRect(int x, int y, int cx, int cy, COLORREF topLeft, COLORREF bottomRight) {
  QPainter* p = Painter();
  if (!p || cx <= 0 || cy <= 0) return;
  // Top and left lines in one colour, right and bottom (corners included) in the other.
  p->fillRect(QRect(x, y, cx - 1, 1), UiColor(topLeft));
  p->fillRect(QRect(x, y, 1, cy - 1), UiColor(topLeft));
  // The top and left lines stop one pixel short, so the other colour owns both far corners. For
  // example, with cx 4 the top line covers x to x+2, and column x+3 runs the full height.
  p->fillRect(QRect(x + cx - 1, y, 1, cy), UiColor(bottomRight));
  p->fillRect(QRect(x, y + cy - 1, cx, 1), UiColor(bottomRight));
}

// Painter() is checked once up front so that ring can use it without checking.
BOOL CDC::DrawEdge(LPRECT r, UINT edge, UINT flags) {
  if (!r || !Painter()) return FALSE;
  CRect rc(*r);
  auto ring = [&](bool raised, COLORREF light, COLORREF dark) {
    COLORREF tl = raised ? light : dark, br = raised ? dark : light;
    QPainter* p = Painter();
    if (flags & BF_TOP) p->fillRect(QRect(rc.left, rc.top, rc.Width(), 1), UiColor(tl));
    if (flags & BF_LEFT) p->fillRect(QRect(rc.left, rc.top, 1, rc.Height()), UiColor(tl));
    if (flags & BF_BOTTOM) p->fillRect(QRect(rc.left, rc.bottom - 1, rc.Width(), 1), UiColor(br));
    if (flags & BF_RIGHT) p->fillRect(QRect(rc.right - 1, rc.top, 1, rc.Height()), UiColor(br));
    // Each ring shrinks the box by one pixel on every side, whichever edges it drew, so the inner
    // ring sits inside the outer one.
    rc.DeflateRect(1, 1);
  };
  // Raised puts the light colour on the top and left. Sunken swaps the colours. If both bits are
  // given for one ring, raised wins.
  if (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER))
    ring((edge & BDR_RAISEDOUTER) != 0, GetSysColor(COLOR_3DLIGHT), GetSysColor(COLOR_3DDKSHADOW));
  if (edge & (BDR_RAISEDINNER | BDR_SUNKENINNER))
    ring((edge & BDR_RAISEDINNER) != 0, GetSysColor(COLOR_3DHILIGHT), GetSysColor(COLOR_3DSHADOW));
  // BF_ADJUST gives back the box left inside the rings.
  if (flags & BF_ADJUST) *r = rc;
  return TRUE;
}

void CDC::DrawFocusRect(LPCRECT r) {
  QPainter* p = Painter();
  if (!r || !p || r->right - r->left < 1 || r->bottom - r->top < 1) return;
  p->save();
  // Drawn by inverting, as the platform does, so that it shows on dark and
  // light backgrounds alike (on a painter that cannot invert: black dots).
  if (p->paintEngine() && p->paintEngine()->hasFeature(QPaintEngine::RasterOpModes)) {
    // XOR means a second call with the same rectangle removes the first.
    p->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p->setPen(QPen(QColor(255, 255, 255), 1, Qt::DotLine));
  } else {
    p->setPen(QPen(QColor(0, 0, 0), 1, Qt::DotLine));
  }
  p->setBrush(Qt::NoBrush);
  // Shrinking by one keeps the outline inside the exclusive right and bottom edges.
  p->drawRect(QRect(r->left, r->top, r->right - r->left - 1, r->bottom - r->top - 1));
  p->restore();
}

CPoint CDC::MoveTo(int x, int y) {
  CPoint old(d_->pos.x(), d_->pos.y());
  d_->pos = QPoint(x, y);
  return old;
}

BOOL CDC::LineTo(int x, int y) {
  QPainter* p = Painter();
  if (!p) return FALSE;
  p->save();
  p->setPen(d_->pen->pen);
  p->drawLine(d_->pos, QPoint(x, y));
  p->restore();
  // The end becomes the new position, so consecutive LineTo calls join into a path.
  d_->pos = QPoint(x, y);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Text

namespace {
QString TextOf(const char* text, int count) {
  if (!text) return QString();
  // A negative count means the text ends at its first zero byte, and the text is read as UTF-8.
  // TextOut and GetTextExtent refuse a negative count, so only DrawText uses this.
  size_t n = count < 0 ? std::strlen(text) : static_cast<size_t>(count);
  return QString::fromUtf8(text, static_cast<qsizetype>(n));
}
}  // namespace

BOOL CDC::TextOut(int x, int y, const char* text, int count) {
  QPainter* p = Painter();
  // The box is measured from the selected font at x,y, and in opaque mode the background is filled
  // there before the text is drawn.
  if (!p || !text || count < 0) return FALSE;
  QString s = TextOf(text, count);
  QFontMetrics fm(d_->font->font);
  QRect box(x, y, fm.horizontalAdvance(s), fm.height());
  p->save();
  p->setFont(d_->font->font);
  if (d_->bkMode == OPAQUE) p->fillRect(box, UiColor(d_->bk));
  p->setPen(UiColor(d_->text));
  p->drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, s);
  p->restore();
  return TRUE;
}

int CDC::DrawText(const char* text, int count, LPRECT r, UINT format) {
  if (!text || !r || !m_hDC) return 0;
  QString s = TextOf(text, count);
  QFontMetrics fm(d_->font->font);
  int flags = 0;
  // Centre wins over right, and left is used when neither is set. Vertical alignment only applies
  // to single-line text.
  flags |= (format & DT_CENTER) ? Qt::AlignHCenter : (format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
  if (format & DT_SINGLELINE) {
    flags |= Qt::TextSingleLine;
    flags |= (format & DT_VCENTER) ? Qt::AlignVCenter : (format & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
  } else {
    flags |= Qt::AlignTop;
    if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
  }
  if (format & DT_EXPANDTABS) flags |= Qt::TextExpandTabs;
  // Unless DT_NOPREFIX is given, an ampersand marks a mnemonic, as on the platform.
  flags |= (format & DT_NOPREFIX) ? 0 : Qt::TextShowMnemonic;
  QRect box = Rect(r->left, r->top, r->right, r->bottom);
  // A path keeps its file name whole, as the platform keeps what follows
  // its last backslash.
  if (format & DT_PATH_ELLIPSIS)
    s = UiElidePath(fm, s, box.width());
  else if (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS))
    s = fm.elidedText(s, Qt::ElideRight, std::max(box.width(), 0));
  // Measures without drawing. The alignment bits are taken out so the result starts at the box's
  // left and top. The width is fixed only when wrapping, and is otherwise left open at 100000.
  // Only right and bottom are changed.
  if (format & DT_CALCRECT) {
    QRect need = fm.boundingRect(QRect(box.left(), box.top(), (flags & Qt::TextWordWrap) ? box.width() : 100000, 100000),
                                 flags & ~(Qt::AlignHCenter | Qt::AlignRight | Qt::AlignVCenter | Qt::AlignBottom), s);
    r->right = r->left + need.width();
    r->bottom = r->top + need.height();
    return need.height();
  }
  QPainter* p = Painter();
  if (!p) return 0;
  p->save();
  p->setFont(d_->font->font);
  // Only the area the text takes up is filled in opaque mode. Clipping intersects with the DC's
  // own clip, so it does not replace it.
  QRect used = p->boundingRect(box, flags, s);
  if (d_->bkMode == OPAQUE) p->fillRect(used.intersected(box), UiColor(d_->bk));
  p->setPen(UiColor(d_->text));
  if (!(format & DT_NOCLIP)) p->setClipRect(box, Qt::IntersectClip);
  p->drawText(box, flags, s);
  p->restore();
  return used.height();
}

CSize CDC::GetTextExtent(const char* text, int count) const {
  // The width is the text's advance and the height is the font's line height, for a single line.
  if (!text || count < 0) return CSize();
  QFontMetrics fm(d_->font->font);
  return CSize(fm.horizontalAdvance(TextOf(text, count)), fm.height());
}

// ---------------------------------------------------------------------------
// Pixels and caps

COLORREF CDC::GetPixel(int x, int y) const {
  // Image() returns null for a DC that is not a memory DC, so reading a pixel there gives
  // CLR_INVALID.
  QImage* img = Image();
  if (!img || !img->rect().contains(x, y)) return CLR_INVALID;
  return UiColorRef(img->pixel(x, y));
}

COLORREF CDC::SetPixel(int x, int y, COLORREF colour) {
  // A memory DC is written directly, with the clip tested by hand. Otherwise a 1x1 fill goes
  // through the painter, whose clip applies.
  if (QImage* img = IsMemory() ? Image() : nullptr) {
    if (!img->rect().contains(x, y)) return CLR_INVALID;
    if (d_->hasClip && !d_->clip.contains(QPoint(x, y))) return CLR_INVALID;
    img->setPixel(x, y, UiColor(colour).rgb());
    return colour;
  }
  QPainter* p = Painter();
  if (!p) return CLR_INVALID;
  p->fillRect(QRect(x, y, 1, 1), UiColor(colour));
  return colour;
}

int CDC::GetDeviceCaps(int index) const {
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;  // fonts and point sizes are laid out at 96 pixels per inch
    // The size is that of the borrowed painter's surface, or else the selected bitmap's image.
    // Indices not listed here give 0.
    case HORZRES: return d_->external ? d_->externalSize.width() : (d_->bitmap ? d_->bitmap->image.width() : 0);
    case VERTRES: return d_->external ? d_->externalSize.height() : (d_->bitmap ? d_->bitmap->image.height() : 0);
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case RASTERCAPS: return RC_BITBLT | RC_STRETCHBLT;
    default: return 0;
  }
}

BOOL CDC::DrawIcon(int x, int y, HICON icon) {
  auto data = UiGdiFind(reinterpret_cast<HGDIOBJ>(icon), UiGdiKind::Icon);
  QPainter* p = Painter();
  if (!data || !p || data->image.isNull()) return FALSE;
  p->drawImage(QPoint(x, y), data->image);
  return TRUE;
}

BOOL CDC::DrawState(CPoint at, CSize, HICON icon, UINT flags, HBRUSH) {
  // Only icon content is drawn. The low four bits of `flags` name the kind, and any other kind
  // returns FALSE.
  if ((flags & 0x000F) != DST_ICON) return FALSE;
  if (!(flags & (DSS_DISABLED | DSS_UNION))) return DrawIcon(at.x, at.y, icon);
  auto data = UiGdiFind(reinterpret_cast<HGDIOBJ>(icon), UiGdiKind::Icon);
  QPainter* p = Painter();
  if (!data || !p || data->image.isNull()) return FALSE;
  // DSS_UNION without DSS_DISABLED draws the icon in grey at half opacity, keeping each pixel's
  // alpha.
  if (!(flags & DSS_DISABLED)) {
    QImage grey = data->image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(grey.scanLine(y));
      for (int x = 0; x < grey.width(); ++x) {
        const int g = qGray(row[x]);
        row[x] = qRgba(g, g, g, qAlpha(row[x]));
      }
    }
    p->save();
    p->setOpacity(0.5);
    p->drawImage(QPoint(at.x, at.y), grey);
    p->restore();
    return TRUE;
  }
  // The icon's shape: its opaque pixels in one colour.
  auto shape = [&](COLORREF colour) {
    // SourceIn keeps each pixel's alpha and replaces its colour, which leaves the icon's outline
    // in a single colour.
    QImage img = data->image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter fill(&img);
    fill.setCompositionMode(QPainter::CompositionMode_SourceIn);
    fill.fillRect(img.rect(), UiColor(colour));
    return img;
  };
  // The highlight is drawn one pixel down and right, then the shadow on top, so only the
  // highlight's lower-right edge shows.
  p->drawImage(QPoint(at.x + 1, at.y + 1), shape(GetSysColor(COLOR_3DHILIGHT)));
  p->drawImage(QPoint(at.x, at.y), shape(GetSysColor(COLOR_3DSHADOW)));
  return TRUE;
}

// ---------------------------------------------------------------------------

CPaintDC::CPaintDC(CWnd* wnd) : m_pWnd(wnd) {
  // A window that is being painted lends its painter. Otherwise drawing goes into an off-screen
  // white image of the widget's size, or 1x1 if there is no widget.
  UiWindow* rec = wnd ? wnd->Record() : nullptr;
  QWidget* w = rec ? rec->widget.data() : nullptr;
  int width = w ? w->width() : 1, height = w ? w->height() : 1;
  if (rec && rec->painter)
    UiAttachPainter(rec->painter, width, height);
  else
    UiAttachImage(width, height);
  m_ps.hdc = m_hDC;
  m_ps.fErase = FALSE;
  // The whole client area is reported as needing paint, and nothing is erased.
  m_ps.rcPaint = RECT{0, 0, width, height};
}

// Chooses a painter or an image in the same way as CPaintDC, but fills in no paint record.
CClientDC::CClientDC(CWnd* wnd) : m_pWnd(wnd) {
  UiWindow* rec = wnd ? wnd->Record() : nullptr;
  QWidget* w = rec ? rec->widget.data() : nullptr;
  int width = w ? w->width() : 1, height = w ? w->height() : 1;
  if (rec && rec->painter)
    UiAttachPainter(rec->painter, width, height);
  else
    UiAttachImage(width, height);
}
