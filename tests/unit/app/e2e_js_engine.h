// A JavaScriptCore context for tests that run the automation hooks' scripts against
// stand-ins of the page's objects (document, location, XMLHttpRequest).
#pragma once

#include <jsc/jsc.h>

#include <string>

namespace quolta::testing {

class JsEngine {
 public:
  JsEngine() : context_(jsc_context_new()) {}
  ~JsEngine() { g_object_unref(context_); }
  JsEngine(const JsEngine&) = delete;
  JsEngine& operator=(const JsEngine&) = delete;

  // The value of `script` converted to a string, or "exception: " and the message.
  std::string evaluate(const std::string& script) {
    JSCValue* value = jsc_context_evaluate(context_, script.data(), static_cast<gssize>(script.size()));
    std::string result;
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      result = std::string("exception: ") + jsc_exception_get_message(exception);
      jsc_context_clear_exception(context_);
    } else {
      char* text = jsc_value_to_string(value);
      result = text;
      g_free(text);
    }
    g_object_unref(value);
    return result;
  }

 private:
  JSCContext* context_;
};

}  // namespace quolta::testing
