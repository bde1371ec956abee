#pragma once
// An object on the session bus, declared as tables: its interface's methods (name, arguments,
// results, the member that answers), signals (name, arguments) and properties (name, type, the
// function that reads it). From the tables come the introspection data and the dispatch; GDBus
// checks each call against the declared arguments, so a member runs only with arguments of the
// declared types: any other call is answered with org.freedesktop.DBus.Error.InvalidArgs (or
// UnknownMethod, or "No such property") before it reaches us.
//
// Arguments and results are written "type name, type name", as "i parentId, as propertyNames";
// an empty text declares none.
//
// Every method call and property read is served only to callers its BusCallerCheck admits, so
// that no object served here can forget to ask who calls.

#include <gio/gio.h>

#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "library/GlibPtr.h"
#include "platform/dbus/BusCallerCheck.h"

namespace quillet::platform::linux_desktop {

struct DBusSignal {
  const char* name;
  const char* arguments;
};

template <class Object>
struct DBusMethod {
  const char* name;
  const char* arguments;
  const char* results;
  // Answers the invocation, with a value of the declared results or an error; it may answer
  // first and then go on to work that might destroy the object.
  void (Object::*call)(GVariant* arguments, GDBusMethodInvocation* invocation);
};

template <class Object>
struct DBusProperty {
  const char* name;
  const char* type;
  // The value, a new (floating) GVariant of the declared type.
  GVariant* (*read)(const Object& object);
};

namespace dbus_detail {

// Whether a g_variant_get format reads a tuple of the declared arguments. '&' (a pointer into the
// value), '@' (the value itself) and '^' (a conversion) change how an item is handed over, not its
// type, and no type holds them.
constexpr bool formatReads(std::string_view format, std::string_view declared) {
  if (format.size() < 2 || format.front() != '(' || format.back() != ')') return false;
  format = format.substr(1, format.size() - 2);
  size_t at = 0;
  auto skipHandOver = [&] {
    while (at < format.size() && (format[at] == '&' || format[at] == '@' || format[at] == '^')) ++at;
  };
  while (!declared.empty()) {
    while (!declared.empty() && declared.front() == ' ') declared.remove_prefix(1);
    const std::string_view type = declared.substr(0, declared.find(' '));
    for (char c : type) {
      skipHandOver();
      if (at == format.size() || format[at] != c) return false;
      ++at;
    }
    const size_t comma = declared.find(',');
    declared = comma == std::string_view::npos ? std::string_view() : declared.substr(comma + 1);
  }
  skipHandOver();
  return at == format.size();
}

// What the introspection data is made of, without the members that answer.
struct MemberText {
  const char* name;
  const char* arguments;
  const char* results;  // properties: their type
};

// The interface's introspection data; a table that declares a malformed type stops the process,
// as it can only be a mistake in our own tables.
GDBusInterfaceInfoPtr makeInterfaceInfo(const char* name, std::span<const MemberText> methods,
                                   std::span<const MemberText> signals, std::span<const MemberText> properties);

// One registration of an interface at a path of a connection, with the GDBus callbacks that
// lead back to the object's tables.
class Registration {
public:
  Registration() = default;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { unregister(); }

  bool registerOn(GDBusConnection* connection, const char* path, GDBusInterfaceInfo* info,
                  const GDBusInterfaceVTable& vtable, void* dispatcher);
  void unregister();
  bool active() const { return id_ != 0; }
  // Sends the signal of the interface, to every connection that listens or to destination only;
  // arguments (floating or not) are taken even when inactive.
  void emitSignal(const char* interface, const char* name, GVariant* arguments,
                  const char* destination = nullptr) const;
  // Sends org.freedesktop.DBus.Properties.PropertiesChanged with these values (an a{sv}).
  void emitPropertiesChanged(const char* interface, GVariant* changed) const;

private:
  GDBusConnection* connection_ = nullptr;
  const char* path_ = nullptr;
  guint id_ = 0;
};

}  // namespace dbus_detail

// The g_variant_get format that reads the arguments of the method named method, checked while
// compiling against the arguments its row declares: a format that reads others fails the build.
template <class Object, size_t N>
consteval const char* argumentsFormat(const DBusMethod<Object> (&methods)[N], std::string_view method,
                                      const char* format) {
  for (const auto& row : methods)
    if (method == row.name) {
      if (!dbus_detail::formatReads(format, row.arguments)) throw "the format does not read the declared arguments";
      return format;
    }
  throw "no method of that name";
}

// The tables of one interface; made once (static) per kind of object, as its introspection data
// is made from the tables here.
template <class Object>
class DBusInterface {
public:
  DBusInterface(const char* name, std::span<const DBusMethod<Object>> methods, std::span<const DBusSignal> signals,
                std::span<const DBusProperty<Object>> properties)
      : name_(name), methods_(methods), properties_(properties) {
    std::vector<dbus_detail::MemberText> methodTexts, signalTexts, propertyTexts;
    for (const auto& method : methods) methodTexts.push_back({method.name, method.arguments, method.results});
    for (const auto& signal : signals) signalTexts.push_back({signal.name, signal.arguments, ""});
    for (const auto& property : properties) propertyTexts.push_back({property.name, "", property.type});
    info_ = dbus_detail::makeInterfaceInfo(name, methodTexts, signalTexts, propertyTexts);
  }

  const char* name() const { return name_; }
  GDBusInterfaceInfo* info() const { return info_.get(); }
  const DBusMethod<Object>* method(std::string_view name) const {
    for (const auto& method : methods_)
      if (name == method.name) return &method;
    return nullptr;
  }
  const DBusProperty<Object>* property(std::string_view name) const {
    for (const auto& property : properties_)
      if (name == property.name) return &property;
    return nullptr;
  }
  std::span<const DBusProperty<Object>> properties() const { return properties_; }

private:
  const char* name_;
  std::span<const DBusMethod<Object>> methods_;
  std::span<const DBusProperty<Object>> properties_;
  GDBusInterfaceInfoPtr info_;
};

// An object served at a path through its interface's tables, on one connection at a time.
template <class Object>
class DBusObject {
public:
  // callers outlives the object.
  DBusObject(Object& object, const DBusInterface<Object>& interface, const char* path, BusCallerCheck& callers)
      : object_(object), interface_(interface), path_(path), callers_(callers) {}
  ~DBusObject() { g_cancellable_cancel(checks_.get()); }
  DBusObject(const DBusObject&) = delete;
  DBusObject& operator=(const DBusObject&) = delete;

  // Serves the object; false (and nothing served) when the path is taken on the connection.
  bool exportOn(GDBusConnection* connection) {
    // Without a property getter GDBus hands property reads to the method call, where the caller is
    // checked as for any method.
    static const GDBusInterfaceVTable vtable{&DBusObject::onMethodCall, nullptr, nullptr, {}};
    return registration_.registerOn(connection, path_, interface_.info(), vtable, this);
  }
  // Calls whose caller is still being checked are answered without reaching the object.
  void unexport() {
    registration_.unregister();
    g_cancellable_cancel(checks_.get());
    checks_.reset(g_cancellable_new());
  }
  bool exported() const { return registration_.active(); }

  // arguments: a tuple of the signal's declared arguments, or null for none.
  void emitSignal(const char* name, GVariant* arguments = nullptr) const {
    registration_.emitSignal(interface_.name(), name, arguments);
  }
  // The same for the one connection named destination (a unique name), and no one else.
  void emitSignalTo(const char* destination, const char* name, GVariant* arguments) const {
    registration_.emitSignal(interface_.name(), name, arguments, destination);
  }
  // Tells the properties' new values, read as a Get would read them.
  void emitPropertiesChanged(std::initializer_list<const char*> names) const {
    if (!exported()) return;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
    for (const char* name : names)
      if (const auto* property = interface_.property(name))
        g_variant_builder_add(&changed, "{sv}", name, property->read(object_));
    registration_.emitPropertiesChanged(interface_.name(), g_variant_builder_end(&changed));
  }

private:
  static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                           GDBusMethodInvocation* invocation, gpointer self) {
    auto* served = static_cast<DBusObject*>(self);
    served->callers_.admit(invocation, served->checks_.get(), &DBusObject::serve, self);
  }
  static void serve(void* self, GDBusMethodInvocation* invocation) {
    auto* served = static_cast<DBusObject*>(self);
    const std::string_view member = g_dbus_method_invocation_get_method_name(invocation);
    GVariant* arguments = g_dbus_method_invocation_get_parameters(invocation);
    if (std::string_view(g_dbus_method_invocation_get_interface_name(invocation)) != "org.freedesktop.DBus.Properties") {
      // GDBus passes only methods of the introspection data, with their declared arguments.
      const DBusMethod<Object>* method = served->interface_.method(member);
      (served->object_.*(method->call))(arguments, invocation);
    } else if (member == "Get") {
      // GDBus has checked that the property is one of ours and readable.
      const auto* property = served->interface_.property(g_dbus_method_invocation_get_property_info(invocation)->name);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", property->read(served->object_)));
    } else {
      // GetAll: the other read GDBus passes on; it refuses a Set itself, as nothing is writable.
      GVariantBuilder all;
      g_variant_builder_init(&all, G_VARIANT_TYPE_VARDICT);
      for (const auto& property : served->interface_.properties())
        g_variant_builder_add(&all, "{sv}", property.name, property.read(served->object_));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &all));
    }
  }

  Object& object_;
  const DBusInterface<Object>& interface_;
  const char* const path_;
  BusCallerCheck& callers_;
  GObjectPtr<GCancellable> checks_{g_cancellable_new()};  // of the caller checks under way
  dbus_detail::Registration registration_;
};

}  // namespace quillet::platform::linux_desktop
