/*
 * Reads and drives other applications' user interfaces over AT-SPI, by way of libatspi. Elements
 * travel as AccessibleRefs around libatspi objects: the queries unwrap them with atspiOf, make
 * their remote calls mostly through attempt, and turn a failure into nullopt, null, false or an
 * empty result. The first references come from application or from events, which deliver filters
 * by bus name before it hands them to onEvent. Both listen and application go through join first,
 * which initialises libatspi once and remembers the outcome.
 */
#include "platform/linux/LinuxAccessibilityBus.h"

#include <atspi/atspi.h>

#include <set>

#include "library/GlibPtr.h"

namespace quillet::platform::linux_desktop {
namespace {

// How long a call waits for another application: long enough for a busy application to answer,
// short enough that one that hangs does not freeze the applet for long.
constexpr int kAccessibilityCallTimeoutMs = 500;

// Owns one reference to the libatspi object, given up when the last AccessibleRef to it goes.
struct LinuxAccessible final : Accessible {
  explicit LinuxAccessible(AtspiAccessible* taken) : object(taken) {}
  GObjectPtr<AtspiAccessible> object;
};

// Takes over the caller's reference. Null stays null, so the result of a failed call can be passed
// straight in.
AccessibleRef wrap(AtspiAccessible* taken) {
  if (!taken) return nullptr;
  return std::make_shared<LinuxAccessible>(taken);
}

// The pointer is borrowed and lives only as long as object does. An Accessible of another
// implementation gives null, which the callers treat as an element that does not answer.
AtspiAccessible* atspiOf(const Accessible& object) {
  auto* ours = dynamic_cast<const LinuxAccessible*>(&object);
  return ours ? ours->object.get() : nullptr;
}

// Runs one libatspi call with an error slot: nothing when it failed.
template <class Call>
auto attempt(Call call) -> std::optional<decltype(call(std::declval<GError**>()))> {
  // The slot tells a failure apart from a plain zero or null: a call that returns null without
  // setting an error comes back as an optional holding null, so callers with pointer results check
  // both levels.
  GError* raw = nullptr;
  auto result = call(&raw);
  if (raw) {
    GErrorPtr error(raw);
    return std::nullopt;
  }
  return result;
}

// The bus name of the object's application; empty once the application has gone.
std::string busNameOf(AtspiAccessible* object) {
  // Both the application and its bus name are checked, as either can be null in libatspi's object.
  const AtspiObject* o = ATSPI_OBJECT(object);
  return o->app && o->app->bus_name ? o->app->bus_name : "";
}

// Copies a string that libatspi allocated and frees the original. A failed call and a null string
// both give nullopt, while an empty string stays a value.
std::optional<std::string> ownedText(std::optional<gchar*> text) {
  if (!text || !*text) return std::nullopt;
  GlibPtr<gchar> owned(*text);
  return std::string(owned.get());
}

// The counterpart of ownedText for rectangles: the allocated AtspiRect is freed once its integers
// are copied into a Rect.
std::optional<Rect> ownedRect(std::optional<AtspiRect*> rect) {
  if (!rect || !*rect) return std::nullopt;
  GlibPtr<AtspiRect> owned(*rect);
  return Rect{double(owned->x), double(owned->y), double(owned->width), double(owned->height)};
}

// The listener is given this object as its user data, so it has to be dropped before the object
// goes.
class LinuxAccessibilityBus final : public AccessibilityBus {
public:
  explicit LinuxAccessibilityBus(SystemLog& log) : log_(log) {}
  // Deregistering needs libatspi still running, so it comes before atspi_exit. Only an
  // initialisation made by this object is ended here; one found already in place is left to
  // whoever made it.
  ~LinuxAccessibilityBus() override {
    dropListener();
    if (joined_) atspi_exit();
  }

  // Replaces whatever was listened to before; asking again for the same types and processes
  // changes nothing. An empty list of either kind just ends the listening, without joining the bus
  // for it.
  void listen(const std::vector<std::string>& types, const std::vector<int64_t>& processIdentifiers) override {
    if (listener_ && types == listenedTypes_ && processIdentifiers == listenedProcesses_) return;
    // Must run before listenedTypes_ is overwritten, because it deregisters the old listener by
    // the old types.
    dropListener();
    listenedTypes_ = types;
    listenedProcesses_ = processIdentifiers;
    if (types.empty() || processIdentifiers.empty() || !join()) return;
    listener_.reset(atspi_event_listener_new(&LinuxAccessibilityBus::deliver, this, nullptr));
    // The events of the listened applications only reach onEvent, sorted by their bus names.
    // libatspi's own filter by application is not used: once an application has gone, its
    // filter reads through an application that is no more, and the next event of that type
    // from any application crashes the process.
    for (int64_t pid : processIdentifiers)
      if (const AccessibleRef app = application(pid)) listenedApplications_.insert(busNameOf(atspiOf(*app)));
    // With no process found on the bus, deliver would discard whatever arrived, so nothing is
    // registered.
    if (listenedApplications_.empty()) return;
    for (const auto& type : types)
      attempt([&](GError** e) { return atspi_event_listener_register(listener_.get(), type.c_str(), e); });
  }

  // Walks the children of the desktop, which are the running applications, and asks for their
  // process ids until one matches. Null when the bus cannot be joined or no application has that
  // id.
  AccessibleRef application(int64_t processIdentifier) override {
    if (!join()) return nullptr;
    GObjectPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    // A failed count reads as 0, so the loop is skipped and the answer is null.
    const int count = attempt([&](GError** e) { return atspi_accessible_get_child_count(desktop.get(), e); }).value_or(0);
    for (int i = 0; i < count; ++i) {
      GObjectPtr<AtspiAccessible> app(
          attempt([&](GError** e) { return atspi_accessible_get_child_at_index(desktop.get(), i, e); }).value_or(nullptr));
      // An application may leave between the count and this call; the rest are still worth asking.
      if (!app) continue;
      auto pid = attempt([&](GError** e) { return atspi_accessible_get_process_id(app.get(), e); });
      // libatspi's own cache stays as it is: it keeps it current from the application's events,
      // and reading through it while it does so needs every part of it.
      if (pid && int64_t(*pid) == processIdentifier) return wrap(app.release());
    }
    return nullptr;
  }

  // Joins the bus name and the object path, since a path is unique only within its application:
  // ":1.42" and "/org/a11y/atspi/accessible/7" give ":1.42/org/a11y/atspi/accessible/7".
  std::string identity(const Accessible& object) override {
    AtspiAccessible* a = atspiOf(object);
    if (!a) return {};
    const AtspiObject* o = ATSPI_OBJECT(a);
    return busNameOf(a) + (o->path ? o->path : "");
  }

  std::optional<int64_t> processIdentifier(const Accessible& object) override {
    AtspiAccessible* a = atspiOf(object);
    if (!a) return std::nullopt;
    auto pid = attempt([&](GError** e) { return atspi_accessible_get_process_id(a, e); });
    if (!pid) return std::nullopt;
    return int64_t(*pid);
  }

  std::optional<std::string> roleName(const Accessible& object) override {
    AtspiAccessible* a = atspiOf(object);
    if (!a) return std::nullopt;
    auto role = attempt([&](GError** e) { return atspi_accessible_get_role(a, e); });
    // An invalid role counts as no answer rather than as a role with a name.
    if (!role || *role == ATSPI_ROLE_INVALID) return std::nullopt;
    return ownedText(atspi_role_get_name(*role));
  }

  std::optional<std::string> name(const Accessible& object) override {
    AtspiAccessible* a = atspiOf(object);
    if (!a) return std::nullopt;
    return ownedText(attempt([&](GError** e) { return atspi_accessible_get_name(a, e); }));
  }

  std::optional<std::string> description(const Accessible& object) override {
    AtspiAccessible* a = atspiOf(object);
    if (!a) return std::nullopt;
    return ownedText(attempt([&](GError** e) { return atspi_accessible_get_description(a, e); }));
  }

  AccessibleRef parent(const Accessible& object) override {
    AtspiAccessible* a = atspiOf(object);
    // An application's parent would be the desktop; stopping here makes a walk up the tree end at
    // the application.
    if (!a || roleName(object) == "application") return nullptr;
    return wrap(attempt([&](GError** e) { return atspi_accessible_get_parent(a, e); }).value_or(nullptr));
  }

  // All or nothing: an empty list means an element without children, nullopt that the count or one
  // of the children could not be read.
  std::optional<std::vector<AccessibleRef>> children(const Accessible& object) override {
    AtspiAccessible* a = atspiOf(object);
    if (!a) return std::nullopt;
    auto count = attempt([&](GError** e) { return atspi_accessible_get_child_count(a, e); });
    if (!count) return std::nullopt;
    std::vector<AccessibleRef> list;
    for (int i = 0; i < *count; ++i) {
      AccessibleRef child = wrap(attempt([&](GError** e) { return atspi_accessible_get_child_at_index(a, i, e); }).value_or(nullptr));
      // An application gone in the middle answers nothing more.
      if (!child) return std::nullopt;
      list.push_back(std::move(child));
    }
    return list;
  }

  // Gives the states by the nicknames of libatspi's enum, such as "focused" for
  // ATSPI_STATE_FOCUSED.
  std::optional<std::vector<std::string>> states(const Accessible& object) override {
    AtspiAccessible* a = atspiOf(object);
    if (!a) return std::nullopt;
    GObjectPtr<AtspiStateSet> set(atspi_accessible_get_state_set(a));
    if (!set) return std::nullopt;
    std::unique_ptr<GArray, decltype(&g_array_unref)> list(atspi_state_set_get_states(set.get()), g_array_unref);
    // A gone object reads as defunct only.
    if (atspi_state_set_contains(set.get(), ATSPI_STATE_DEFUNCT)) return std::nullopt;
    std::vector<std::string> names;
    // The class reference keeps the enum's values valid during the loop; the names are copied into
    // strings before it is released.
    auto* enumClass = static_cast<GEnumClass*>(g_type_class_ref(ATSPI_TYPE_STATE_TYPE));
    for (guint i = 0; list && i < list->len; ++i)
      if (const GEnumValue* v = g_enum_get_value(enumClass, g_array_index(list.get(), AtspiStateType, i)))
        names.emplace_back(v->value_nick);
    g_type_class_unref(enumClass);
    return names;
  }

  // Turns the interface names into a mask: an element with Component and Text gives
  // kComponentInterface | kTextInterface. Names outside the table are ignored, and 0 also stands
  // for an element that cannot be asked.
  unsigned interfaces(const Accessible& object) override {
    AtspiAccessible* a = atspiOf(object);
    if (!a) return 0;
    std::unique_ptr<GArray, decltype(&g_array_unref)> names(atspi_accessible_get_interfaces(a), g_array_unref);
    struct Bit {
      const char* name;
      unsigned bit;
    };
    constexpr Bit kBits[] = {{"Component", kComponentInterface}, {"Text", kTextInterface},
                             {"EditableText", kEditableTextInterface}, {"Value", kValueInterface},
                             {"Action", kActionInterface}};
    unsigned bits = 0;
    for (guint i = 0; names && i < names->len; ++i)
      for (const auto& b : kBits)
        if (g_strcmp0(g_array_index(names.get(), gchar*, i), b.name) == 0) bits |= b.bit;
    return bits;
  }

  std::optional<Rect> extents(const Accessible& object) override {
    AtspiAccessible* a = atspiOf(object);
    if (!a) return std::nullopt;
    // The cast concerns libatspi's local type, which implements these interfaces for any
    // accessible. Whether the remote element supports them shows only in the call's result.
    return ownedRect(attempt([&](GError** e) { return atspi_component_get_extents(ATSPI_COMPONENT(a), ATSPI_COORD_TYPE_SCREEN, e); }));
  }

  bool setPosition(const Accessible& object, Point position) override {
    AtspiAccessible* a = atspiOf(object);
    return a && attempt([&](GError** e) {
                  return atspi_component_set_position(ATSPI_COMPONENT(a), gint(position.x), gint(position.y),
                                                      ATSPI_COORD_TYPE_SCREEN, e);
                }).value_or(false);
  }

  // Fractions are dropped, not rounded: a width of 600.8 is sent as 600.
  bool setSize(const Accessible& object, double width, double height) override {
    AtspiAccessible* a = atspiOf(object);
    return a && attempt([&](GError** e) { return atspi_component_set_size(ATSPI_COMPONENT(a), gint(width), gint(height), e); })
                    .value_or(false);
  }

  bool grabFocus(const Accessible& object) override {
    AtspiAccessible* a = atspiOf(object);
    return a && attempt([&](GError** e) { return atspi_component_grab_focus(ATSPI_COMPONENT(a), e); }).value_or(false);
  }

  std::optional<int64_t> characterCount(const Accessible& object) override {
    AtspiAccessible* a = atspiOf(object);
    if (!a) return std::nullopt;
    auto count = attempt([&](GError** e) { return atspi_text_get_character_count(ATSPI_TEXT(a), e); });
    // A negative count is taken as a failure, so fitsText can rely on a count of 0 or more.
    if (!count || *count < 0) return std::nullopt;
    return int64_t(*count);
  }

  // Ranges are a start and a length here but two offsets in libatspi, so {4, 3} asks for the
  // characters from 4 up to, not including, 7.
  std::optional<std::string> textInRange(const Accessible& object, TextRange range) override {
    AtspiAccessible* a = atspiOf(object);
    if (!a || !fitsText(object, range)) return std::nullopt;
    return ownedText(attempt([&](GError** e) {
      return atspi_text_get_text(ATSPI_TEXT(a), gint(range.location), gint(range.location + range.length), e);
    }));
  }

  // Reports the first selection only: offsets 3 to 8 become {3, 5}. Without a selection the caret
  // stands in as an empty range, so a caret at 12 gives {12, 0}.
  std::optional<TextRange> selection(const Accessible& object) override {
    AtspiAccessible* a = atspiOf(object);
    if (!a) return std::nullopt;
    auto count = attempt([&](GError** e) { return atspi_text_get_n_selections(ATSPI_TEXT(a), e); });
    if (!count) return std::nullopt;
    if (*count > 0) {
      auto range = attempt([&](GError** e) { return atspi_text_get_selection(ATSPI_TEXT(a), 0, e); });
      if (!range || !*range) return std::nullopt;
      GlibPtr<AtspiRange> owned(*range);
      return TextRange{owned->start_offset, owned->end_offset - owned->start_offset};
    }
    auto caret = attempt([&](GError** e) { return atspi_text_get_caret_offset(ATSPI_TEXT(a), e); });
    if (!caret || *caret < 0) return std::nullopt;
    return TextRange{*caret, 0};
  }

  // An empty range moves the caret. Otherwise the first selection is changed if there is one, and
  // a new one is added if not.
  bool setSelection(const Accessible& object, TextRange range) override {
    AtspiAccessible* a = atspiOf(object);
    if (!a || !fitsText(object, range)) return false;
    const gint start = gint(range.location), end = gint(range.location + range.length);
    if (range.length == 0)
      return attempt([&](GError** e) { return atspi_text_set_caret_offset(ATSPI_TEXT(a), start, e); }).value_or(false);
    // A failed count reads as 0 and leads to adding a selection.
    const gint count = attempt([&](GError** e) { return atspi_text_get_n_selections(ATSPI_TEXT(a), e); }).value_or(0);
    return attempt([&](GError** e) {
             return count > 0 ? atspi_text_set_selection(ATSPI_TEXT(a), 0, start, end, e)
                              : atspi_text_add_selection(ATSPI_TEXT(a), start, end, e);
           }).value_or(false);
  }

  std::optional<Rect> boundsOfRange(const Accessible& object, TextRange range) override {
    AtspiAccessible* a = atspiOf(object);
    if (!a || !fitsText(object, range)) return std::nullopt;
    return ownedRect(attempt([&](GError** e) {
      return atspi_text_get_range_extents(ATSPI_TEXT(a), gint(range.location), gint(range.location + range.length),
                                          ATSPI_COORD_TYPE_SCREEN, e);
    }));
  }

  bool setText(const Accessible& object, std::string_view text) override {
    AtspiAccessible* a = atspiOf(object);
    // A string_view need not end in a null character, which the C call requires. A null character
    // inside the text would end it there.
    const std::string contents(text);
    return a && attempt([&](GError** e) {
                  return atspi_editable_text_set_text_contents(ATSPI_EDITABLE_TEXT(a), contents.c_str(), e);
                }).value_or(false);
  }

  // A value of 0 is a real answer; only a failed call gives nullopt.
  std::optional<double> value(const Accessible& object) override {
    AtspiAccessible* a = atspiOf(object);
    if (!a) return std::nullopt;
    return attempt([&](GError** e) { return atspi_value_get_current_value(ATSPI_VALUE(a), e); });
  }

  bool setValue(const Accessible& object, double value) override {
    AtspiAccessible* a = atspiOf(object);
    return a && attempt([&](GError** e) { return atspi_value_set_current_value(ATSPI_VALUE(a), value, e); }).value_or(false);
  }

  std::vector<std::string> actionNames(const Accessible& object) override {
    AtspiAccessible* a = atspiOf(object);
    std::vector<std::string> names;
    // Elements without the Action interface are answered with an empty list, without asking for a
    // count.
    if (!a || !(interfaces(object) & kActionInterface)) return names;
    const gint count = attempt([&](GError** e) { return atspi_action_get_n_actions(ATSPI_ACTION(a), e); }).value_or(0);
    for (gint i = 0; i < count; ++i)
      if (auto name = ownedText(attempt([&](GError** e) { return atspi_action_get_action_name(ATSPI_ACTION(a), i, e); })))
        names.push_back(std::move(*name));
    return names;
  }

  bool doAction(const Accessible& object, std::string_view name) override {
    AtspiAccessible* a = atspiOf(object);
    if (!a) return false;
    // The names are asked for afresh on each call and compared exactly; without a match nothing is
    // run and the answer is false.
    const auto names = actionNames(object);
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name)
        return attempt([&](GError** e) { return atspi_action_do_action(ATSPI_ACTION(a), gint(i), e); }).value_or(false);
    return false;
  }

private:
  // Joins the bus once; later calls answer whether that worked.
  static void deliver(AtspiEvent* given, void* self) {
    // The callback owns the event, so the early returns below must free it too.
    std::unique_ptr<AtspiEvent, void (*)(AtspiEvent*)> event(given, [](AtspiEvent* e) { g_boxed_free(ATSPI_TYPE_EVENT, e); });
    auto* bus = static_cast<LinuxAccessibilityBus*>(self);
    // An event without a sender is libatspi's own, about an object it is letting go of: it may be
    // one this runtime released just now, in the middle of its own work.
    if (!bus->onEvent || !event->source || !event->sender) return;
    if (!bus->listenedApplications_.contains(busNameOf(event->source))) return;
    // wrap takes over a reference while the event gives up its own when freed, hence the extra
    // g_object_ref; the same goes for the child.
    AccessibleEvent delivered{event->type ? event->type : "", wrap(ATSPI_ACCESSIBLE(g_object_ref(event->source))),
                              event->detail1, nullptr};
    // Only events whose extra value is an accessible carry a child; for the others it stays null.
    if (G_VALUE_HOLDS(&event->any_data, ATSPI_TYPE_ACCESSIBLE))
      if (auto* child = static_cast<AtspiAccessible*>(g_value_get_object(&event->any_data)))
        delivered.child = wrap(ATSPI_ACCESSIBLE(g_object_ref(child)));
    // The references taken above keep both objects alive past this point.
    event.reset();
    bus->onEvent(delivered);
  }

  // Leaves the object listening to nothing, and may be called when it already is. A failed
  // deregistration is ignored by attempt, and the listener is released all the same.
  void dropListener() {
    listenedApplications_.clear();
    if (!listener_) return;
    for (const auto& type : listenedTypes_)
      attempt([&](GError** e) { return atspi_event_listener_deregister(listener_.get(), type.c_str(), e); });
    listener_.reset();
  }

  bool join() {
    if (!triedJoining_) {
      // Set before the attempt and never cleared, so a failure is logged once and later calls
      // return false at once.
      triedJoining_ = true;
      const int status = atspi_init();
      // atspi_init returns 0 when it initialised the library and 1 when that had been done
      // already. Both make the bus usable, but only the first obliges the destructor to call
      // atspi_exit.
      joined_ = status == 0;
      if (status == 0 || status == 1) {
        atspi_set_timeout(kAccessibilityCallTimeoutMs, kAccessibilityCallTimeoutMs);
        usable_ = true;
      } else {
        log_.write("The accessibility bus cannot be reached: other applications' elements cannot be read.");
      }
    }
    return usable_;
  }

  // Whether the range lies within the text: libatspi would clamp it silently.
  bool fitsText(const Accessible& object, TextRange range) {
    auto count = characterCount(object);
    // Comparing with what remains after location avoids a sum that could overflow. In a text of 10
    // characters, location 8 allows a length of 2 but not 3, and {10, 0} is the caret at the end.
    // As the count came from a gint, offsets that pass also fit the gint casts in the callers.
    return count && range.location >= 0 && range.length >= 0 && range.location <= *count &&
           range.length <= *count - range.location;
  }

  SystemLog& log_;
  // joined_ says that atspi_exit is owed, usable_ that calls may be made; they differ when
  // libatspi was already initialised.
  bool triedJoining_ = false, joined_ = false, usable_ = false;
  GObjectPtr<AtspiEventListener> listener_;  // deregistered before it goes
  // Kept for two uses: to recognise a repeated listen, and to deregister type by type.
  std::vector<std::string> listenedTypes_;
  std::vector<int64_t> listenedProcesses_;
  std::set<std::string> listenedApplications_;  // their bus names
};

}  // namespace

// The bus is not contacted here but by the first call that needs it. The log is held by reference
// and must outlive the result.
std::unique_ptr<AccessibilityBus> makeLinuxAccessibilityBus(SystemLog& log) {
  return std::make_unique<LinuxAccessibilityBus>(log);
}

}  // namespace quillet::platform::linux_desktop
