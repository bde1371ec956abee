# quillet_unity_batches(target pattern): compiles the target's sources in unity batches of sixteen,
# so that a batch parses the standard library, fmt, GLib (and for the tests GoogleTest, gmock and
# JSON) once instead of once per source, and compiles the templates and inline functions its
# sources share once (batches of sixteen took a quarter less processor time than batches of
# eight). Sources with a line that matches the pattern, those that include Xlib, are batched
# among themselves: Xlib's macros (None, Bool, Status, True) would break the headers that other
# sources of the same batch include after them.
function(quillet_unity_batches target pattern)
  get_target_property(sources ${target} SOURCES)
  set(plain 0)
  set(xlib 0)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    set(kind plain)
    # A generated source does not exist yet and includes no Xlib.
    if(EXISTS ${source})
      file(STRINGS ${source} match LIMIT_COUNT 1 REGEX "${pattern}")
      if(match)
        set(kind xlib)
      endif()
    endif()
    math(EXPR batch "${${kind}} / 16")
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP ${kind}_${batch})
    math(EXPR ${kind} "${${kind}} + 1")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
