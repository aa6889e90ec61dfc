// MethodResult: the answer to one method call.
//
// A handler answers each call with exactly one of Success, Error or
// NotImplemented, once. The result a method channel hands to its handler
// enforces this: a second answer writes "Error: Response can be set only once.
// Ignoring duplicate response." to standard error and sends nothing. Results
// may be kept and answered later, on the platform thread.

#ifndef FLUTTER_METHOD_RESULT_H_
#define FLUTTER_METHOD_RESULT_H_

#include <string>

#include "flutter/encodable_value.h"

namespace flutter {

template <typename T = EncodableValue>
class MethodResult {
 public:
  MethodResult() = default;
  virtual ~MethodResult() = default;
  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;

  // The call succeeded with `result`.
  void Success(const T& result) { SuccessInternal(&result); }
  // The call succeeded without a result (null).
  void Success() { SuccessInternal(nullptr); }

  // The call failed. An empty `error_message` is sent as null.
  void Error(const std::string& error_code, const std::string& error_message, const T& error_details) {
    ErrorInternal(error_code, error_message, &error_details);
  }
  void Error(const std::string& error_code, const std::string& error_message = "") {
    ErrorInternal(error_code, error_message, nullptr);
  }

  // The method is not known to the handler.
  void NotImplemented() { NotImplementedInternal(); }

 protected:
  // `result` and `error_details` may be null.
  virtual void SuccessInternal(const T* result) = 0;
  virtual void ErrorInternal(const std::string& error_code, const std::string& error_message,
                             const T* error_details) = 0;
  virtual void NotImplementedInternal() = 0;
};

}  // namespace flutter

#endif  // FLUTTER_METHOD_RESULT_H_
