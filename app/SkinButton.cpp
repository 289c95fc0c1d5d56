/*
 * An owner-drawn button skinned with bitmaps. SetSkin loads the bitmap for each state and, from an
 * optional mask, builds a region of the mask's non-white pixels; this region shapes the window,
 * limits hit tests and clips painting. Mouse and keyboard handlers keep the m_bButtonDown,
 * m_bHover and m_bCursorOver flags. Check box and radio kinds keep their own check state through
 * BM_GETCHECK and BM_SETCHECK, and a radio unchecks the rest of its group by posted message.
 * DrawItem picks a bitmap from the item state and these flags and draws it through DrawSkin; then
 * it draws the focus frame and the caption.
 */
#include "app/SkinButton.h"

#include <algorithm>

#include "platform/ui/Dc.h"
#include "platform/ui/SysColor.h"

namespace {

// How far inside its edge a skin without a margin draws its focus frame.
constexpr int kFocusInset = 3;

// Dest AND NOT source: keeps the bitmap's pixels where the mask is black.
constexpr DWORD kRopDSna = 0x00220326;

// Compares a pixel stored as blue, green, red bytes, in that order, against the key; the fourth
// byte is ignored.
bool SameRgb(const BYTE* px, COLORREF key) {
  return px[2] == GetRValue(key) && px[1] == GetGValue(key) && px[0] == GetBValue(key);
}

}  // namespace

BEGIN_MESSAGE_MAP(CSkinButton, CButton)
  ON_WM_ERASEBKGND()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_MOUSEMOVE()
  ON_WM_MOUSELEAVE()
  ON_WM_KILLFOCUS()
  ON_WM_KEYDOWN()
  ON_MESSAGE(BM_GETCHECK, OnGetCheck)
  ON_MESSAGE(BM_SETCHECK, OnSetCheck)
  ON_MESSAGE(WM_SKINBUTTON_UNCHECK, OnUncheck)
END_MESSAGE_MAP()

CSkinButton::CSkinButton() : m_crText(GetSysColor(COLOR_BTNTEXT)) {}

CSkinButton::~CSkinButton() = default;

// Each row's maximal runs of non-key pixels become one-pixel-high rectangles. Rows are width*4
// bytes with no padding. For example, the row key,x,x,key,x gives [1,y,3,y+1] and [4,y,5,y+1].
std::vector<RECT> CSkinButton::MaskRuns(const BYTE* pixels, int width, int height, COLORREF key) {
  std::vector<RECT> rects;
  if (!pixels || width <= 0 || height <= 0) return rects;
  for (int y = 0; y < height; ++y) {
    const BYTE* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    int x = 0;
    while (x < width) {
      while (x < width && SameRgb(row + x * 4, key)) ++x;
      if (x >= width) break;
      int start = x;
      while (x < width && !SameRgb(row + x * 4, key)) ++x;
      rects.push_back(RECT{start, y, x, y + 1});
    }
  }
  return rects;
}

HRGN CSkinButton::CreateMaskRegion(CBitmap* mask, COLORREF key) {
  if (!mask || !mask->GetSafeHandle()) return nullptr;
  BITMAP bm{};
  if (!mask->GetBitmap(&bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return nullptr;
  std::vector<BYTE> bits(static_cast<size_t>(bm.bmWidth) * static_cast<size_t>(bm.bmHeight) * 4);
  // A short read returns null, so the button stays unshaped.
  if (mask->GetBitmapBits(static_cast<DWORD>(bits.size()), bits.data()) != bits.size()) return nullptr;
  std::vector<RECT> rects = MaskRuns(bits.data(), bm.bmWidth, bm.bmHeight, key);
  CRgn region;
  if (rects.empty()) {
    // An all-key mask still yields a region, an empty one, instead of null.
    if (!region.CreateRectRgn(0, 0, 0, 0)) return nullptr;
  } else if (!region.CreateFromRects(rects.data(), static_cast<int>(rects.size()))) {
    return nullptr;
  }
  // Detach gives the HRGN to the caller, so region's destructor does not delete it.
  return reinterpret_cast<HRGN>(region.Detach());
}

BOOL CSkinButton::SetSkin(UINT normal, UINT down, UINT over, UINT disabled, UINT focus, UINT mask, short drawMode,
                          short border, short margin) {
  // Everything is freed first, so a state the new skin lacks does not keep the old skin's picture.
  for (CBitmap* b : {&m_bmpNormal, &m_bmpDown, &m_bmpDisabled, &m_bmpMask, &m_bmpOver, &m_bmpFocus})
    b->DeleteObject();
  if (normal) m_bmpNormal.LoadBitmap(normal);
  if (down) m_bmpDown.LoadBitmap(down);
  if (over) m_bmpOver.LoadBitmap(over);
  if (focus) m_bmpFocus.LoadBitmap(focus);
  // If the skin has no disabled bitmap, the normal one is loaded for that state.
  if (disabled)
    m_bmpDisabled.LoadBitmap(disabled);
  else if (normal)
    m_bmpDisabled.LoadBitmap(normal);
  m_nDrawMode = std::clamp<short>(drawMode, kNatural, kTile);
  m_nBorder = border;
  m_nMargin = std::max<short>(margin, 0);

  // m_rgnClip keeps a copy of the region for hit tests and clipping, because the system owns any
  // region handed to SetWindowRgn.
  if (mask && m_bmpMask.LoadBitmap(mask)) {
    m_rgnClip.DeleteObject();
    m_hRgn = CreateMaskRegion(&m_bmpMask, RGB(255, 255, 255));
    if (m_hRgn) {
      m_rgnClip.CreateRectRgn(0, 0, 0, 0);
      ::CombineRgn(reinterpret_cast<HRGN>(m_rgnClip.GetSafeHandle()), m_hRgn, nullptr, RGN_COPY);
      if (m_hWnd) SetWindowRgn(m_hRgn, TRUE);
    }
    // In natural mode the window takes the mask's size.
    if (m_hWnd && m_nDrawMode == kNatural) {
      BITMAP bm{};
      m_bmpMask.GetBitmap(&bm);
      SetWindowPos(nullptr, 0, 0, bm.bmWidth, bm.bmHeight, SWP_NOMOVE | SWP_NOZORDER);
    }
  }
  if (m_hWnd) Invalidate();
  return TRUE;
}

void CSkinButton::SetTextColor(COLORREF colour) {
  m_crText = colour;
  if (m_hWnd) Invalidate();
}

void CSkinButton::PreSubclassWindow() {
  DWORD style = GetStyle();
  // The kind is read before BS_OWNERDRAW is ORed in, since that changes these low bits. The tests
  // run in order, so a style matching both masks counts as a check box.
  if ((style & 0x3) == 0x3)
    m_nKind = kCheckBox;
  else if ((style & 0x9) == 0x9)
    m_nKind = kRadio;
  else
    m_nKind = kPush;
  ModifyStyle(0, BS_OWNERDRAW);
}

bool CSkinButton::IsOver(CPoint point) const {
  CRect client;
  GetClientRect(&client);
  if (!client.PtInRect(point)) return false;
  // Without a clip region, the whole client area counts as over the button.
  return !m_rgnClip.GetSafeHandle() || m_rgnClip.PtInRegion(point.x, point.y);
}

void CSkinButton::ActAsClicked() {
  if (m_nKind == kCheckBox)
    SetCheck(m_bChecked ? 0 : 1);
  else if (m_nKind == kRadio)
    SetCheck(1);
}

void CSkinButton::TrackLeave(bool track) {
  // Adding TME_CANCEL withdraws a pending leave notice.
  TRACKMOUSEEVENT tme{sizeof(TRACKMOUSEEVENT), TME_LEAVE | (track ? 0u : TME_CANCEL), m_hWnd, 0};
  ::TrackMouseEvent(&tme);
}

// Returning TRUE marks the background as handled; only DrawItem paints.
BOOL CSkinButton::OnEraseBkgnd(CDC*) { return TRUE; }

void CSkinButton::OnLButtonDown(UINT flags, CPoint point) {
  // Pressing ends hover tracking; the next move after the release starts it again.
  TrackLeave(false);
  m_bHover = 0;
  m_bButtonDown = 1;
  m_bCursorOver = IsOver(point);
  CButton::OnLButtonDown(flags, point);
}

void CSkinButton::OnLButtonUp(UINT flags, CPoint point) {
  // A check box or radio changes only when the release is over the shape and follows a press on
  // this button. Push buttons get their click from the base class.
  if (m_nKind != kPush && m_bButtonDown && IsOver(point)) ActAsClicked();
  m_bButtonDown = 0;
  CButton::OnLButtonUp(flags, point);
  if (m_hWnd) Invalidate();
}

// A double click counts as another press, so the release that follows toggles as usual.
void CSkinButton::OnLButtonDblClk(UINT flags, CPoint point) { OnLButtonDown(flags, point); }

void CSkinButton::OnMouseMove(UINT flags, CPoint point) {
  bool over = IsOver(point);
  if (m_bButtonDown) {
    // Held: the pressed look follows whether the cursor is over the button.
    if (over != m_bCursorOver) {
      m_bCursorOver = over;
      Invalidate();
    }
  } else if (!m_bHover) {
    TrackLeave(true);
    m_bHover = 1;
    Invalidate();
  }
  m_bCursorOver = over;
  CButton::OnMouseMove(flags, point);
}

void CSkinButton::OnMouseLeave() {
  m_bHover = 0;
  Invalidate();
  CButton::OnMouseLeave();
}

void CSkinButton::OnKillFocus(CWnd* newWnd) {
  // Losing focus mid-press drops capture and forgets the press, so a later release does not
  // toggle.
  if (GetCapture() == this) ::ReleaseCapture();
  m_bButtonDown = 0;
  CButton::OnKillFocus(newWnd);
}

void CSkinButton::OnKeyDown(UINT ch, UINT repeat, UINT flags) {
  // Space toggles at key down; the base handler still runs afterwards.
  if (ch == VK_SPACE && m_nKind != kPush) ActAsClicked();
  CButton::OnKeyDown(ch, repeat, flags);
}

LRESULT CSkinButton::OnGetCheck(WPARAM, LPARAM) { return m_bChecked ? BST_CHECKED : BST_UNCHECKED; }

LRESULT CSkinButton::OnSetCheck(WPARAM wParam, LPARAM) {
  // A push button never holds a check. Any nonzero wParam checks the others.
  m_bChecked = m_nKind != kPush && wParam != 0;
  if (m_bChecked && m_nKind == kRadio) {
    // Clear the other buttons of the group; they learn it by message so
    // that each repaints itself.
    if (CWnd* parent = GetParent()) {
      // Walks the group until it comes back to this button. The posted messages clear the others
      // after this handler returns.
      for (CWnd* w = parent->GetNextDlgGroupItem(this); w && w != this; w = parent->GetNextDlgGroupItem(w))
        w->PostMessage(WM_SKINBUTTON_UNCHECK, 0, 0);
    }
  }
  Invalidate();
  return 0;
}

LRESULT CSkinButton::OnUncheck(WPARAM, LPARAM) {
  if (m_bChecked) {
    m_bChecked = false;
    Invalidate();
  }
  return 0;
}

void CSkinButton::DrawSkin(CDC* dc, CBitmap& bitmap, const CRect& rect) {
  BITMAP bm{};
  if (!bitmap.GetSafeHandle() || !bitmap.GetBitmap(&bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return;
  CDC memDC;
  memDC.CreateCompatibleDC(dc);
  CBitmap* oldBitmap = memDC.SelectObject(&bitmap);
  if (m_nDrawMode == kTile) {
    // Whole copies are laid across the rectangle, and the last column and row are cut. For
    // example, a 10-wide bitmap over 25 pixels is copied at 0, 10 and 20 with widths 10, 10 and 5.
    for (int y = rect.top; y < rect.bottom; y += bm.bmHeight) {
      for (int x = rect.left; x < rect.right; x += bm.bmWidth) {
        int w = std::min<int>(bm.bmWidth, rect.right - x), h = std::min<int>(bm.bmHeight, rect.bottom - y);
        dc->BitBlt(x, y, w, h, &memDC, 0, 0, SRCCOPY);
      }
    }
  } else if (m_bmpMask.GetSafeHandle()) {
    // Transparent copy: where the mask is black the bitmap shows, where it
    // is white the background stays. The device is not read back: the
    // mask first clears the shape (AND), then the bitmap with everything
    // outside the shape cleared is added (OR).
    BITMAP mb{};
    m_bmpMask.GetBitmap(&mb);
    CDC maskDC;
    maskDC.CreateCompatibleDC(dc);
    CBitmap* oldMask = maskDC.SelectObject(&m_bmpMask);
    CBitmap cut;
    cut.CreateCompatibleBitmap(dc, bm.bmWidth, bm.bmHeight);
    CDC cutDC;
    cutDC.CreateCompatibleDC(dc);
    CBitmap* oldCut = cutDC.SelectObject(&cut);
    // cut gets the bitmap, then the mask scaled over it, which zeroes every pixel where the mask
    // is white.
    cutDC.BitBlt(0, 0, bm.bmWidth, bm.bmHeight, &memDC, 0, 0, SRCCOPY);
    cutDC.StretchBlt(0, 0, bm.bmWidth, bm.bmHeight, &maskDC, 0, 0, mb.bmWidth, mb.bmHeight, kRopDSna);
    if (m_nDrawMode == kStretch) {
      // The stretched mask is ANDed first, then cut is ORed over the same rectangle.
      dc->StretchBlt(rect.left, rect.top, rect.Width(), rect.Height(), &maskDC, 0, 0, mb.bmWidth, mb.bmHeight, SRCAND);
      dc->StretchBlt(rect.left, rect.top, rect.Width(), rect.Height(), &cutDC, 0, 0, bm.bmWidth, bm.bmHeight,
                     SRCPAINT);
    } else {
      // In natural mode both layers are drawn at the bitmap's size from the rectangle's top-left
      // corner.
      dc->StretchBlt(rect.left, rect.top, bm.bmWidth, bm.bmHeight, &maskDC, 0, 0, mb.bmWidth, mb.bmHeight, SRCAND);
      dc->BitBlt(rect.left, rect.top, bm.bmWidth, bm.bmHeight, &cutDC, 0, 0, SRCPAINT);
    }
    cutDC.SelectObject(oldCut);
    maskDC.SelectObject(oldMask);
  } else if (m_nDrawMode == kStretch) {
    dc->StretchBlt(rect.left, rect.top, rect.Width(), rect.Height(), &memDC, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
  } else {
    dc->BitBlt(rect.left, rect.top, bm.bmWidth, bm.bmHeight, &memDC, 0, 0, SRCCOPY);
  }
  memDC.SelectObject(oldBitmap);
}

// A caption wider than its button (the progress line naming a long path)
// loses its middle, not both ends: how it starts and how it ends stay.
constexpr UINT kCaptionFormat = DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_PATH_ELLIPSIS;

void CSkinButton::DrawItem(LPDRAWITEMSTRUCT dis) {
  if (!dis) return;
  CDC* dc = CDC::FromHandle(dis->hDC);
  if (!dc) return;
  CRect item(dis->rcItem);
  // Painting stays inside the skin's shape; the clip is lifted at the end.
  if (m_rgnClip.GetSafeHandle()) dc->SelectClipRgn(&m_rgnClip);

  bool disabled = (dis->itemState & ODS_DISABLED) != 0;
  bool focused = (dis->itemState & ODS_FOCUS) != 0;
  bool pressed = (dis->itemState & ODS_SELECTED) != 0;
  // The pressed look follows the cursor while the button is held.
  if (pressed && m_bButtonDown && !m_bCursorOver) pressed = false;

  CRect text = item;
  // The caption starts 2 pixels inside the margin.
  text.left += m_nMargin + 2;
  std::string caption;
  GetWindowText(caption);
  dc->SetBkMode(TRANSPARENT);

  if (disabled) {
    if (m_bmpDisabled.GetSafeHandle())
      DrawSkin(dc, m_bmpDisabled, item);
    else
      dc->FillSolidRect(&item, GetSysColor(COLOR_BTNFACE));
    if (m_nBorder) dc->DrawEdge(&item, EDGE_RAISED, BF_RECT);
    // A highlight copy offset by one pixel under a grey caption gives the etched look. This branch
    // draws the caption itself, because the final caption step skips disabled buttons.
    CRect shadow = text;
    shadow.OffsetRect(1, 1);
    dc->SetTextColor(GetSysColor(COLOR_3DHILIGHT));
    dc->DrawText(caption, &shadow, kCaptionFormat);
    dc->SetTextColor(GetSysColor(COLOR_GRAYTEXT));
    dc->DrawText(caption, &text, kCaptionFormat);
  } else if (pressed || m_bChecked) {
    if (m_bmpDown.GetSafeHandle())
      DrawSkin(dc, m_bmpDown, item);
    else
      dc->FillSolidRect(&item, GetSysColor(COLOR_BTNFACE));
    // The caption shifts one pixel down and right, as on a pressed button.
    text.OffsetRect(1, 1);
    if (m_nBorder) dc->DrawEdge(&item, EDGE_SUNKEN, BF_RECT);
  } else {
    // A missing normal bitmap means a plain face fill; otherwise hover comes before focus, then
    // normal.
    if (!m_bmpNormal.GetSafeHandle())
      dc->FillSolidRect(&item, GetSysColor(COLOR_BTNFACE));
    else if (m_bHover && m_bmpOver.GetSafeHandle())
      DrawSkin(dc, m_bmpOver, item);
    else if (focused && m_bmpFocus.GetSafeHandle())
      DrawSkin(dc, m_bmpFocus, item);
    else
      DrawSkin(dc, m_bmpNormal, item);
    if (m_nBorder) dc->DrawEdge(&item, EDGE_RAISED, BF_RECT);
  }
  // The focus shows on every skin, also one drawn without a margin: a
  // keyboard user must see which button Space and Return press.
  if (focused) {
    CRect focus = item;
    // For example, margin 0 gives a 3-pixel inset, and margin 5 gives 5.
    const int inset = m_nMargin > 0 ? m_nMargin : kFocusInset;
    focus.DeflateRect(inset, inset);
    dc->DrawFocusRect(&focus);
  }
  if (!disabled) {
    dc->SetTextColor(m_crText);
    dc->DrawText(caption, &text, kCaptionFormat);
  }
  if (m_rgnClip.GetSafeHandle()) dc->SelectClipRgn(nullptr);
}
