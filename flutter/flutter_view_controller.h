// FlutterViewController: creates an engine and a view for it, and owns both.
//
// Threads: use on the platform thread, the thread that made the object
// (checked, see base/thread_checker.h).

#ifndef FLUTTER_FLUTTER_VIEW_CONTROLLER_H_
#define FLUTTER_FLUTTER_VIEW_CONTROLLER_H_

#include <memory>
#include <optional>

#include "base/thread_checker.h"
#include "flutter/dart_project.h"
#include "flutter/flutter_engine.h"
#include "flutter/flutter_view.h"
#include "flutter/flutter_windows.h"

namespace flutter {

class FlutterViewController {
 public:
  // Runs an engine for `project` with a view of `width` x `height` physical
  // pixels. When that fails, writes "Failed to create view controller." to
  // standard error; the controller then has no view (view() is null) and its
  // engine() has no engine.
  FlutterViewController(int width, int height, const DartProject& project);
  // Destroys the view and shuts the engine down (registrars and their plugins
  // go with it).
  ~FlutterViewController();

  FlutterViewController(const FlutterViewController&) = delete;
  FlutterViewController& operator=(const FlutterViewController&) = delete;

  // Never null; owned by the controller.
  FlutterEngine* engine() {
    KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
    return engine_.get();
  }
  // Null when the view could not be created; owned by the controller.
  FlutterView* view() {
    KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
    return view_.get();
  }

  // Schedules a frame even after the first one.
  void ForceRedraw();

  // Offers a top-level window message to the engine; a value means the engine
  // consumed it and the window procedure returns that value.
  std::optional<LRESULT> HandleTopLevelWindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                                  LPARAM lparam);

 private:
  std::unique_ptr<FlutterEngine> engine_;
  FlutterDesktopViewControllerRef controller_ = nullptr;
  std::unique_ptr<FlutterView> view_;
  kinly::ThreadChecker thread_checker_;
};

}  // namespace flutter

#endif  // FLUTTER_FLUTTER_VIEW_CONTROLLER_H_
