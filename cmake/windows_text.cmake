# Copies a UTF-8 text file for Windows: CR LF line ends, and a byte order
# mark, by which every version of Notepad knows the file is UTF-8 (without
# one, older versions read it in the system's code page).
# Usage: cmake -D in=FILE -D out=FILE -P windows_text.cmake
file(READ "${in}" text)
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 byte_order_mark)
file(WRITE "${out}" "${byte_order_mark}${text}")
