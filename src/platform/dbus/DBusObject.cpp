#include "platform/dbus/DBusObject.h"

#include <string>

namespace quillet::platform::linux_desktop::dbus_detail {
namespace {

// A NULL-terminated array of count elements, as GDBus's introspection structures hold them.
template <class Info>
Info** newArray(size_t count) {
  return g_new0(Info*, count + 1);
}

// No annotations, written as the parser of introspection XML leaves them (an empty list, not
// none), so that the XML made from the info is the same as that of an interface read from XML.
GDBusAnnotationInfo** noAnnotations() { return newArray<GDBusAnnotationInfo>(0); }

std::string trimmed(std::string_view text) {
  const size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  return std::string(text.substr(start, text.find_last_not_of(' ') - start + 1));
}

[[noreturn]] void badTable(const char* member, std::string_view text) {
  g_error("D-Bus member %s declares a malformed argument list \"%.*s\"", member, int(text.size()), text.data());
}

// A single complete D-Bus type.
bool isOneType(const std::string& type) {
  return g_variant_is_signature(type.c_str()) && g_variant_type_string_is_valid(type.c_str());
}

// "type name, type name" as argument infos.
GDBusArgInfo** argumentInfos(const char* member, std::string_view text) {
  std::vector<std::pair<std::string, std::string>> arguments;  // type, name
  while (!trimmed(text).empty()) {
    const size_t comma = text.find(',');
    const std::string argument = trimmed(text.substr(0, comma));
    const size_t space = argument.find(' ');
    if (space == std::string::npos) badTable(member, text);
    std::string type = argument.substr(0, space), name = trimmed(argument.substr(space + 1));
    if (!isOneType(type) || name.empty() || name.find(' ') != std::string::npos) badTable(member, text);
    arguments.emplace_back(std::move(type), std::move(name));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  GDBusArgInfo** infos = newArray<GDBusArgInfo>(arguments.size());
  for (size_t i = 0; i < arguments.size(); ++i) {
    infos[i] = g_new0(GDBusArgInfo, 1);
    infos[i]->ref_count = 1;
    infos[i]->signature = g_strdup(arguments[i].first.c_str());
    infos[i]->name = g_strdup(arguments[i].second.c_str());
    infos[i]->annotations = noAnnotations();
  }
  return infos;
}

}  // namespace

GDBusInterfaceInfoPtr makeInterfaceInfo(const char* name, std::span<const MemberText> methods,
                                   std::span<const MemberText> signals, std::span<const MemberText> properties) {
  auto* info = g_new0(GDBusInterfaceInfo, 1);
  info->ref_count = 1;
  info->name = g_strdup(name);
  info->annotations = noAnnotations();
  info->methods = newArray<GDBusMethodInfo>(methods.size());
  for (size_t i = 0; i < methods.size(); ++i) {
    auto* method = info->methods[i] = g_new0(GDBusMethodInfo, 1);
    method->ref_count = 1;
    method->name = g_strdup(methods[i].name);
    method->in_args = argumentInfos(methods[i].name, methods[i].arguments);
    method->out_args = argumentInfos(methods[i].name, methods[i].results);
    method->annotations = noAnnotations();
  }
  info->signals = newArray<GDBusSignalInfo>(signals.size());
  for (size_t i = 0; i < signals.size(); ++i) {
    auto* signal = info->signals[i] = g_new0(GDBusSignalInfo, 1);
    signal->ref_count = 1;
    signal->name = g_strdup(signals[i].name);
    signal->args = argumentInfos(signals[i].name, signals[i].arguments);
    signal->annotations = noAnnotations();
  }
  info->properties = newArray<GDBusPropertyInfo>(properties.size());
  for (size_t i = 0; i < properties.size(); ++i) {
    if (!isOneType(properties[i].results)) badTable(properties[i].name, properties[i].results);
    auto* property = info->properties[i] = g_new0(GDBusPropertyInfo, 1);
    property->ref_count = 1;
    property->name = g_strdup(properties[i].name);
    property->signature = g_strdup(properties[i].results);
    property->flags = G_DBUS_PROPERTY_INFO_FLAGS_READABLE;
    property->annotations = noAnnotations();
  }
  return GDBusInterfaceInfoPtr(info);
}

bool Registration::registerOn(GDBusConnection* connection, const char* path, GDBusInterfaceInfo* info,
                              const GDBusInterfaceVTable& vtable, void* dispatcher) {
  unregister();
  id_ = g_dbus_connection_register_object(connection, path, info, &vtable, dispatcher, nullptr, nullptr);
  if (!id_) return false;
  connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
  path_ = path;
  return true;
}

void Registration::unregister() {
  if (!id_) return;
  g_dbus_connection_unregister_object(connection_, id_);
  id_ = 0;
  g_clear_object(&connection_);
}

void Registration::emitSignal(const char* interface, const char* name, GVariant* arguments,
                              const char* destination) const {
  if (!id_) {
    if (arguments) g_variant_unref(g_variant_ref_sink(arguments));
    return;
  }
  g_dbus_connection_emit_signal(connection_, destination, path_, interface, name, arguments, nullptr);
}

void Registration::emitPropertiesChanged(const char* interface, GVariant* changed) const {
  emitSignal("org.freedesktop.DBus.Properties", "PropertiesChanged",
             g_variant_new("(s@a{sv}as)", interface, changed, nullptr));
}

}  // namespace quillet::platform::linux_desktop::dbus_detail
