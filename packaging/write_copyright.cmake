# Writes Debian's copyright file from the licence: cmake -D license=… -D output=… -D homepage=… -P
file(READ "${license}" text)
file(WRITE "${output}" "Quillbox\nSource: ${homepage}\n\n${text}")
