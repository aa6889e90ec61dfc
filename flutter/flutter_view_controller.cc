/*
 * Builds the engine wrapper first, then passes its handle to the C view controller, which owns
 * engine and view from then on. The wrappers kept here only borrow from that controller, so they
 * are detached when it fails or is destroyed.
 */
#include "flutter/flutter_view_controller.h"

#include <iostream>

namespace flutter {

FlutterViewController::FlutterViewController(int width, int height, const DartProject& project)
    : engine_(std::make_unique<FlutterEngine>(project)) {
  // The controller takes the engine in every case; on failure it is gone.
  controller_ = FlutterDesktopViewControllerCreate(width, height, engine_->RelinquishEngine());
  if (!controller_) {
    engine_->AdoptBorrowedEngine(nullptr);
    std::cerr << "Failed to create view controller." << std::endl;
    return;
  }
  engine_->AdoptBorrowedEngine(FlutterDesktopViewControllerGetEngine(controller_));
  view_ = std::make_unique<FlutterView>(FlutterDesktopViewControllerGetView(controller_));
}

FlutterViewController::~FlutterViewController() {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  // The view wrapper borrows its handle from the controller, so it goes first.
  view_.reset();
  if (controller_) FlutterDesktopViewControllerDestroy(controller_);
  controller_ = nullptr;
  // The engine was freed with the controller; the wrapper must not keep its handle.
  engine_->AdoptBorrowedEngine(nullptr);
}

void FlutterViewController::ForceRedraw() {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (controller_) FlutterDesktopViewControllerForceRedraw(controller_);
}

std::optional<LRESULT> FlutterViewController::HandleTopLevelWindowProc(HWND hwnd, UINT message,
                                                                      WPARAM wparam,
                                                                      LPARAM lparam) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (!controller_) return std::nullopt;
  // A consumed message may have result 0; the optional keeps that apart from "not consumed".
  LRESULT result = 0;
  if (FlutterDesktopViewControllerHandleTopLevelWindowProc(controller_, hwnd, message, wparam,
                                                           lparam, &result)) {
    return result;
  }
  return std::nullopt;
}

}  // namespace flutter
