# Writes OUT, a source file that defines kavra::kBuildStamp: the version
# followed by a digest of BUILD (compiler, flags, options) and of the
# contents of every file listed in LIST. The program and the window module
# both compile it and refuse each other when the stamps differ. OUT is
# rewritten only when the stamp changes, so an unchanged tree relinks nothing.
file(STRINGS "${LIST}" files)
set(all "${BUILD}\n")
foreach(f ${files})
  file(SHA256 "${f}" h)
  string(APPEND all "${f} ${h}\n")
endforeach()
string(SHA256 digest "${all}")
string(SUBSTRING "${digest}" 0 16 digest)
set(text "// Made at build time by cmake/build_stamp.cmake.\n")
string(APPEND text "namespace kavra {\nextern const char kBuildStamp[];\n")
string(APPEND text "const char kBuildStamp[] = \"${VERSION}+${digest}\";\n}  // namespace kavra\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
