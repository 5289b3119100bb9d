#pragma once
// The single-document part of the class library: a frame window (a model
// frame with a menu bar), the view in its client area (a list view), a
// document without a file, and the template that makes all three from one
// resource id. Only what the connection manager's program uses.
//
// Making them (CSingleDocTemplate::OpenDocumentFile): the document, then
// the frame: PreCreateWindow may change the frame's place, size, style and
// caption; the frame's menu is menu `id` of the application's resources and
// its caption string `id` when there is one; OnCreate runs once the window
// exists (-1 refuses it). Then the view is made as the frame's child
// kFrameViewId filling its client area (its PreCreateWindow may add
// styles), the document's OnNewDocument runs, then the view's
// OnInitialUpdate. The first frame made is the application's main window:
// when it is destroyed, the thread's loop is told to end.
//
// Messages of the frame go to its ProcessMessage first (nonzero: handled).
// What it leaves: WM_COMMAND goes to the view's OnCommand (a menu command
// the frame does not handle is the view's); WM_NOTIFY and WM_CONTEXTMENU
// from the view go to the view's ProcessMessage; the rest gets the model's
// frame handling (close, size, icons). WM_INITMENUPOPUP reaches the frame
// before each pop-up of its menu opens.
//
// Threads: every object here is used on the thread that made it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "plat/ui_frame.h"
#include "zansfc/zansfc.h"

class CDocument;
class CView;

// What PreCreateWindow may change before a window is made.
struct CREATESTRUCT {
  int x = 0, y = 0, cx = 0, cy = 0;
  std::uint32_t style = 0;
  std::string title;
  std::string className;
};

class CDocument {
 public:
  CDocument() = default;
  virtual ~CDocument() = default;
  CDocument(const CDocument&) = delete;
  CDocument& operator=(const CDocument&) = delete;
  // A new, empty document: nothing to read. Zero fails the opening.
  virtual int OnNewDocument() { return 1; }
  CView* GetView() const { return view_; }

 private:
  friend class CSingleDocTemplate;
  CView* view_ = nullptr;
};

class CFrameWnd : public CWnd {
 public:
  CFrameWnd();
  ~CFrameWnd() override;
  // Nonzero goes on with the creation.
  virtual int PreCreateWindow(CREATESTRUCT& cs);
  // Makes the frame with menu and caption `resourceId`; nonzero on success.
  int LoadFrame(unsigned resourceId);
  CView* GetActiveView() const { return view_; }
  void SetActiveView(CView* view) { view_ = view; }

 private:
  plat::LRESULT dispatch(plat::HWND h, std::uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam);
  CView* view_ = nullptr;
  bool dying_ = false;
};

class CView : public CWnd {
 public:
  CView() = default;
  ~CView() override;
  virtual int PreCreateWindow(CREATESTRUCT& cs);
  // After the document opened; the base does nothing.
  virtual void OnInitialUpdate();
  // A command the frame left; nonzero when handled.
  virtual int OnCommand(unsigned id);
  CDocument* GetDocument() const { return document_; }
  CFrameWnd* GetParentFrame() const { return frame_; }

 protected:
  // The window class the view is (the list view's for CListView).
  virtual const char* ViewClass() const { return "STATIC"; }

 private:
  friend class CSingleDocTemplate;
  int CreateView(CFrameWnd* frame);
  CDocument* document_ = nullptr;
  CFrameWnd* frame_ = nullptr;
};

// A view that is a list-view control (WS_CHILD | WS_VISIBLE | WS_BORDER
// and what PreCreateWindow adds).
class CListView : public CView {
 public:
  plat::HWND GetListCtrl() const { return m_hWnd; }

 protected:
  const char* ViewClass() const override { return "SysListView32"; }
};

class CSingleDocTemplate {
 public:
  using DocumentMaker = std::function<std::unique_ptr<CDocument>()>;
  using FrameMaker = std::function<std::unique_ptr<CFrameWnd>()>;
  using ViewMaker = std::function<std::unique_ptr<CView>()>;
  CSingleDocTemplate(unsigned resourceId, DocumentMaker document, FrameMaker frame, ViewMaker view);
  ~CSingleDocTemplate();
  CSingleDocTemplate(const CSingleDocTemplate&) = delete;
  CSingleDocTemplate& operator=(const CSingleDocTemplate&) = delete;

  template <typename D, typename F, typename V>
  static std::unique_ptr<CSingleDocTemplate> Make(unsigned resourceId) {
    return std::make_unique<CSingleDocTemplate>(
        resourceId, [] { return std::make_unique<D>(); }, [] { return std::make_unique<F>(); },
        [] { return std::make_unique<V>(); });
  }

  // Opens a new document (there are no document files: path must be
  // null). Null when a step failed; what was made is then undone.
  CDocument* OpenDocumentFile(const char* path);
  CFrameWnd* GetFrame() const { return frame_.get(); }
  CView* GetView() const { return view_.get(); }
  CDocument* GetDocument() const { return document_.get(); }

 private:
  unsigned id_;
  DocumentMaker makeDocument_;
  FrameMaker makeFrame_;
  ViewMaker makeView_;
  std::unique_ptr<CDocument> document_;
  std::unique_ptr<CFrameWnd> frame_;
  std::unique_ptr<CView> view_;
};
