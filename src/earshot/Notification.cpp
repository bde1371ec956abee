#include "earshot/Notification.h"

#include <fmt/format.h>

#include <ctime>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace earshot {
namespace {

constexpr std::string_view kQuilletInterface = "org.quillet.DistributedNotification";
constexpr std::string_view kQuilletMember = "Posted";

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

std::optional<std::string> recordText(GVariant* record) {
  // An empty record counts as absent, so the log shows "(null)" for it and not an empty pair of
  // braces.
  if (g_variant_n_children(record) == 0) return std::nullopt;
  gchar* text = g_variant_print(record, FALSE);
  std::string result(text);
  g_free(text);
  return result;
}

// The arguments of a signal as one a{sv} record; a later entry with an equal key replaces the
// earlier one, keeping its place.
std::optional<std::string> argumentRecord(GVariant* body) {
  if (!body) return std::nullopt;
  std::vector<std::pair<std::string, Variant>> entries;
  // Takes over the caller's reference to value, whether it fills a new entry or replaces an old
  // one.
  auto put = [&entries](std::string key, GVariant* value) {
    for (auto& entry : entries)
      if (entry.first == key) {
        entry.second.reset(value);
        return;
      }
    entries.emplace_back(std::move(key), Variant(value));
  };
  const gsize count = g_variant_n_children(body);
  for (gsize i = 0; i < count; ++i) {
    Variant argument(g_variant_get_child_value(body, i));
    if (g_variant_is_of_type(argument.get(), G_VARIANT_TYPE_VARDICT)) {
      GVariantIter iter;
      g_variant_iter_init(&iter, argument.get());
      const gchar* key;
      GVariant* value;
      while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) put(key, value);
    } else {
      // The index counts dictionary arguments too: for a body of ("x", {"k": 1}, 5) the keys are
      // arg0, k and arg2. The extra reference goes to put, as argument drops its own at the end of
      // the round.
      put(fmt::format("arg{}", i), g_variant_ref(argument.get()));
    }
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (auto& [key, value] : entries) g_variant_builder_add(&builder, "{sv}", key.c_str(), value.get());
  // The builder returns a floating reference; sinking it makes the unique_ptr a true owner.
  Variant record(g_variant_ref_sink(g_variant_builder_end(&builder)));
  return recordText(record.get());
}

}  // namespace

std::optional<Notification> notificationFromMessage(GDBusMessage* message) {
  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) return std::nullopt;
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  const char* path = g_dbus_message_get_path(message);
  GVariant* body = g_dbus_message_get_body(message);
  if (!interface || !member) return std::nullopt;
  if (interface == kQuilletInterface && member == kQuilletMember && body &&
      g_variant_is_of_type(body, G_VARIANT_TYPE("(ssa{sv})"))) {
    const gchar* name;
    const gchar* object;
    GVariant* info;
    g_variant_get(body, "(&s&s@a{sv})", &name, &object, &info);
    Variant infoOwner(info);
    Notification notification{name, std::nullopt, recordText(info), g_get_real_time()};
    if (*object) notification.object = object;
    return notification;
  }
  return Notification{fmt::format("{}.{}", interface, member), path ? std::optional<std::string>(path) : std::nullopt,
                      argumentRecord(body), g_get_real_time()};
}

std::string escapedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0 &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      // U+0080..U+009F: the 8-bit control characters, which some terminals obey as escapes too.
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[++i]));
    } else {
      out += char(byte);
    }
  }
  return out;
}

std::string timeOfDay(int64_t microseconds) {
  const time_t seconds = time_t(microseconds / 1'000'000);
  tm local{};
  localtime_r(&seconds, &local);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec,
                     microseconds / 1000 % 1000);
}

std::string logEntry(const Notification& notification) {
  // The record's text form escapes its own control characters; the name and object are a peer's raw text.
  return fmt::format("time: {}\nname: {}\nobject: {}\nuserInfo: {}\n\n--\n\n", timeOfDay(notification.arrived),
                     escapedText(notification.name),
                     notification.object ? escapedText(*notification.object) : "(null)",
                     notification.userInfo.value_or("(null)"));
}

}  // namespace earshot
