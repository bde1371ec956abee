#include "platform/dbus/VariantValue.h"

#include <fmt/format.h>

#include <cstdint>
#include <memory>

#include "library/GlibPtr.h"

namespace quillet::platform::linux_desktop {
namespace {


std::string keyText(GVariant* key) {
  if (g_variant_is_of_type(key, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(key, G_VARIANT_TYPE_OBJECT_PATH) ||
      g_variant_is_of_type(key, G_VARIANT_TYPE_SIGNATURE))
    return g_variant_get_string(key, nullptr);
  gchar* printed = g_variant_print(key, FALSE);
  std::string text(printed);
  g_free(printed);
  return text;
}

}  // namespace

ScriptValue valueFromVariant(GVariant* variant) {
  switch (g_variant_classify(variant)) {
    case G_VARIANT_CLASS_BOOLEAN: return ScriptValue(bool(g_variant_get_boolean(variant)));
    case G_VARIANT_CLASS_BYTE: return ScriptValue::fittingInteger(g_variant_get_byte(variant));
    case G_VARIANT_CLASS_INT16: return ScriptValue::fittingInteger(g_variant_get_int16(variant));
    case G_VARIANT_CLASS_UINT16: return ScriptValue::fittingInteger(g_variant_get_uint16(variant));
    case G_VARIANT_CLASS_INT32: return ScriptValue::fittingInteger(g_variant_get_int32(variant));
    case G_VARIANT_CLASS_UINT32: return ScriptValue::fittingInteger(g_variant_get_uint32(variant));
    case G_VARIANT_CLASS_HANDLE: return ScriptValue::fittingInteger(g_variant_get_handle(variant));
    case G_VARIANT_CLASS_INT64: return ScriptValue::fittingInteger(g_variant_get_int64(variant));
    case G_VARIANT_CLASS_UINT64: {
      const uint64_t number = g_variant_get_uint64(variant);
      return number > uint64_t(INT64_MAX) ? ScriptValue::real(double(number)) : ScriptValue::fittingInteger(int64_t(number));
    }
    case G_VARIANT_CLASS_DOUBLE: return ScriptValue::real(g_variant_get_double(variant));
    case G_VARIANT_CLASS_STRING:
    case G_VARIANT_CLASS_OBJECT_PATH:
    case G_VARIANT_CLASS_SIGNATURE: return ScriptValue(std::string(g_variant_get_string(variant, nullptr)));
    case G_VARIANT_CLASS_VARIANT: {
      GVariantPtr inner(g_variant_get_variant(variant));
      return valueFromVariant(inner.get());
    }
    case G_VARIANT_CLASS_MAYBE: {
      GVariantPtr inner(g_variant_get_maybe(variant));
      return inner ? valueFromVariant(inner.get()) : ScriptValue::missing();
    }
    case G_VARIANT_CLASS_ARRAY:
      if (g_variant_type_is_dict_entry(g_variant_type_element(g_variant_get_type(variant)))) {
        ConversionBudget whole(SIZE_MAX);
        return recordFromDictionary(variant, whole);
      }
      [[fallthrough]];
    case G_VARIANT_CLASS_TUPLE:
    case G_VARIANT_CLASS_DICT_ENTRY: {
      ScriptList list;
      const gsize count = g_variant_n_children(variant);
      for (gsize i = 0; i < count; ++i) {
        GVariantPtr child(g_variant_get_child_value(variant, i));
        list.push_back(valueFromVariant(child.get()));
      }
      return list;
    }
  }
  return ScriptValue::missing();
}

GVariant* variantFromValue(const ScriptValue& value) {
  switch (value.kind()) {
    case ScriptValue::Kind::Text: return g_variant_new_string(value.text().c_str());
    case ScriptValue::Kind::Integer: {
      const auto& integer = value.integerValue();
      return integer.width == IntegerWidth::Bits64 ? g_variant_new_int64(integer.value)
                                                   : g_variant_new_int32(int32_t(integer.value));
    }
    case ScriptValue::Kind::Real: return g_variant_new_double(value.realValue().value);
    case ScriptValue::Kind::Boolean: return g_variant_new_boolean(value.boolean());
    case ScriptValue::Kind::List: {
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
      for (const auto& item : value.list())
        if (GVariant* child = variantFromValue(item)) g_variant_builder_add(&builder, "v", child);
      return g_variant_builder_end(&builder);
    }
    case ScriptValue::Kind::Record: return vardictFromRecord(value.record());
    default: return nullptr;
  }
}

GVariant* vardictFromRecord(const ScriptRecord& record) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [key, value] : record) {
    const std::string text =
        std::holds_alternative<std::string>(key) ? std::get<std::string>(key) : std::get<FourCharCode>(key).text();
    if (GVariant* child = variantFromValue(value)) g_variant_builder_add(&builder, "{sv}", text.c_str(), child);
  }
  return g_variant_builder_end(&builder);
}

bool ConversionBudget::admit(GVariant* value) {
  const gsize size = g_variant_get_size(value);
  if (size > remainingBytes_) {
    ++leftOut_;
    return false;
  }
  remainingBytes_ -= size;
  return true;
}

ScriptRecord recordFromDictionary(GVariant* vardict, ConversionBudget& budget) {
  ScriptRecord record;
  const gsize count = g_variant_n_children(vardict);
  for (gsize i = 0; i < count; ++i) {
    GVariantPtr entry(g_variant_get_child_value(vardict, i));
    GVariantPtr value(g_variant_get_child_value(entry.get(), 1));
    if (!budget.admit(value.get())) continue;
    GVariantPtr key(g_variant_get_child_value(entry.get(), 0));
    record.insert_or_assign(keyText(key.get()), valueFromVariant(value.get()));
  }
  return record;
}

ScriptRecord recordFromSignalArguments(GVariant* parameters, ConversionBudget& budget) {
  ScriptRecord record;
  if (!parameters) return record;
  const gsize count = g_variant_n_children(parameters);
  for (gsize i = 0; i < count; ++i) {
    GVariantPtr argument(g_variant_get_child_value(parameters, i));
    if (g_variant_is_of_type(argument.get(), G_VARIANT_TYPE_VARDICT)) {
      for (auto& [key, value] : recordFromDictionary(argument.get(), budget)) record.insert_or_assign(key, std::move(value));
    } else if (budget.admit(argument.get())) {
      record.insert_or_assign(fmt::format("arg{}", i), valueFromVariant(argument.get()));
    }
  }
  return record;
}

}  // namespace quillet::platform::linux_desktop
