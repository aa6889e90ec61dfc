// Plugin: base class of plugin objects owned by a plugin registrar.

#ifndef FLUTTER_PLUGIN_H_
#define FLUTTER_PLUGIN_H_

namespace flutter {

// A registrar owns its plugins and destroys them (last added first) when the
// engine drops it.
class Plugin {
 public:
  virtual ~Plugin() = default;
};

}  // namespace flutter

#endif  // FLUTTER_PLUGIN_H_
