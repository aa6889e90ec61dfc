#include "flutter/plugin_registrar.h"

#include <utility>

namespace flutter {

PluginRegistrar::PluginRegistrar(FlutterDesktopPluginRegistrarRef registrar)
    : registrar_(registrar), messenger_(FlutterDesktopPluginRegistrarGetMessenger(registrar)) {}

PluginRegistrar::~PluginRegistrar() {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  while (!plugins_.empty()) plugins_.pop_back();
}

void PluginRegistrar::AddPlugin(std::unique_ptr<Plugin> plugin) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (plugin) plugins_.push_back(std::move(plugin));
}

PluginRegistrarManager* PluginRegistrarManager::GetInstance() {
  static kinly::NoDestructor<PluginRegistrarManager> instance;
  return instance.get();
}

void PluginRegistrarManager::Reset() {
  std::map<FlutterDesktopPluginRegistrarRef, std::unique_ptr<PluginRegistrar>> doomed;
  {
    kinly::StdMutexLock lock(mutex_);
    doomed.swap(registrars_);
  }
  // Destroyed outside the lock: plugin destructors may ask for registrars.
}

void PluginRegistrarManager::OnRegistrarDestroyed(FlutterDesktopPluginRegistrarRef registrar) {
  PluginRegistrarManager* manager = GetInstance();
  std::unique_ptr<PluginRegistrar> doomed;
  {
    kinly::StdMutexLock lock(manager->mutex_);
    auto it = manager->registrars_.find(registrar);
    if (it == manager->registrars_.end()) return;
    doomed = std::move(it->second);
    manager->registrars_.erase(it);
  }
  // A plugin destructor never lets an exception escape (destructors are
  // noexcept), so nothing crosses back into the engine.
}

}  // namespace flutter
