// The process-wide record of plugin registrations that the stand-in plugin
// libraries keep for tests: the environment variable "KINLY_STANDIN_PLUGINS"
// holds one entry "<registrar name>@<registrar handle in lowercase hex>" per
// registration, in order, separated by ';'. Being in the environment, it is
// shared by every module of the process (each stand-in DLL links its own copy
// of this code). Entries are ASCII. Platform thread only.

#ifndef FLUTTER_PLUGINS_REGISTRATION_RECORD_H_
#define FLUTTER_PLUGINS_REGISTRATION_RECORD_H_

#include <string>

#include "flutter/flutter_windows.h"

namespace flutter_standin {

// The record as it stands; empty when there is none.
std::wstring RegistrationRecordText();

// Empties the record.
void ClearRegistrationRecord();

// Appends the entry for `registrar_name` (ASCII) and `registrar` (may be
// null; recorded as 0), and returns its 1-based position in the record.
int AppendRegistration(const char* registrar_name, FlutterDesktopPluginRegistrarRef registrar);

}  // namespace flutter_standin

#endif  // FLUTTER_PLUGINS_REGISTRATION_RECORD_H_
