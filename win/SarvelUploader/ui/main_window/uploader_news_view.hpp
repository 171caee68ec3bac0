#pragma once
// The band at the top of a main window's content pane that shows the news
// service's current item: a picture, a title, a body, an optional link
// button and a close cross. Any click on it ends the item; the service then
// hands the windows an empty item, which hides the band.
#include "platform/atl_window.hpp"
#include "platform/wtl_drawing.hpp"
#include "win/SarvelUploader/ui/toolkit/dpi_scale.hpp"
#include "win/SarvelUploader/ui/toolkit/gdi_images.hpp"
#include "win/SarvelUploader/ui/toolkit/layout.hpp"

#include <boost/shared_ptr.hpp>

#include <windows.h>
#include <commctrl.h>

struct NewsItem;

class CUploaderNewsView : public ATL::CWindowImpl<CUploaderNewsView>,
                          public WTL::CDoubleBufferImpl<CUploaderNewsView> {
public:
  DECLARE_WND_CLASS_EX(L"Sarvel.NewsView", CS_HREDRAW | CS_VREDRAW, COLOR_WINDOW)

  static constexpr UINT CloseButtonId = 1001;
  static constexpr UINT LinkButtonId = 1002;
  static constexpr int PictureSize = 84;
  static constexpr int IconSize = 64;
  static constexpr UINT DiskIconId = 200;
  static constexpr UINT EditorIconId = 400;

  CUploaderNewsView();
  ~CUploaderNewsView() override;
  CUploaderNewsView(const CUploaderNewsView&) = delete;
  CUploaderNewsView& operator=(const CUploaderNewsView&) = delete;

  // Null hides the band.
  void SetNews(const boost::shared_ptr<NewsItem>& item);
  // The pane's width and the height the band needs at it; the children are placed.
  SIZE GetDesiredSize(SIZE client);

  const boost::shared_ptr<NewsItem>& GetNews() const { return m_item; }
  const Controls::TextBlock& GetTitleBlock() const { return m_title; }
  const Controls::TextBlock& GetBodyBlock() const { return m_body; }
  const RECT& GetPictureRect() const { return m_pictureRect; }
  const RECT& GetSeparatorRect() const { return m_separatorRect; }
  const Gdi::BitmapPtr& GetPicture() const { return m_picture; }
  HWND GetCloseButton() const { return m_closeButton; }
  HWND GetLinkButton() const { return m_linkButton; }

  // Tests: the screen DPI the band lays itself out for; 0 reads the screen.
  void SetDpiForTest(int dpi_x, int dpi_y);

  void DoPaint(HDC dc);

  BEGIN_MSG_MAP(CUploaderNewsView)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    COMMAND_HANDLER(CloseButtonId, BN_CLICKED, OnCloseButton)
    COMMAND_HANDLER(LinkButtonId, BN_CLICKED, OnLinkButton)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
    MESSAGE_HANDLER(WM_CLOSE, OnClose)
    CHAIN_MSG_MAP(WTL::CDoubleBufferImpl<CUploaderNewsView>)
  END_MSG_MAP()

private:
  DpiScale& Scale();
  void LoadPicture();
  LRESULT DrawCloseButton(NMCUSTOMDRAW& draw);

  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNotify(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCloseButton(WORD, WORD, HWND, BOOL&);
  LRESULT OnLinkButton(WORD, WORD, HWND, BOOL&);
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonUp(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&);

  bool m_dpiRead = false;
  DpiScale m_scale;
  boost::shared_ptr<NewsItem> m_item;
  HWND m_closeButton = nullptr;
  Controls::TextBlock m_title;
  Controls::TextBlock m_body;
  HWND m_linkButton = nullptr;
  Gdi::BitmapPtr m_picture;
  RECT m_pictureRect = {};
  RECT m_separatorRect = {};
  HFONT m_titleFont = nullptr;
  HFONT m_bodyFont = nullptr;
  HFONT m_linkFont = nullptr;
};
