// Top-level window messages that the stand-in engine consumes, so that hosts
// can test that a message the engine consumed goes no further.
//
// FlutterDesktopViewControllerHandleTopLevelWindowProc consumes exactly one
// message: the registered window message named kConsumedMessageName
// (RegisterWindowMessageW), answering it with kConsumedMessageResult. Every
// other message is left to the host.

#ifndef FLUTTER_ENGINE_STANDIN_MESSAGES_H_
#define FLUTTER_ENGINE_STANDIN_MESSAGES_H_

#include <cstdint>

namespace flutter_standin {

inline constexpr wchar_t kConsumedMessageName[] = L"FlutterStandInEngineConsumes";
inline constexpr intptr_t kConsumedMessageResult = 0x5EED;

}  // namespace flutter_standin

#endif  // FLUTTER_ENGINE_STANDIN_MESSAGES_H_
