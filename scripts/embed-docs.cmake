# Writes OUTPUT, a C++ source holding the Markdown pages PAGES ("|"-separated paths) for
# `quillet help`: the topic is the file name without ".md".
string(REPLACE "|" ";" pages "${PAGES}")
list(SORT pages)
set(body "// Generated from docs/*.md at build time.\n#include \"app/DocPages.h\"\n\nnamespace quillet {\nnamespace {\n\nconstexpr DocPage kPages[] = {\n")
foreach(page IN LISTS pages)
  get_filename_component(topic "${page}" NAME_WE)
  file(READ "${page}" text)
  string(APPEND body "    {\"${topic}\", R\"quilletdoc(${text})quilletdoc\"},\n")
endforeach()
string(APPEND body "};\n\n}  // namespace\n\nstd::span<const DocPage> docPages() { return kPages; }\n\n}  // namespace quillet\n")
file(WRITE "${OUTPUT}.new" "${body}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
