// A client of the ODBC driver manager that shares nothing with the program, for the tests that compare with one.
#pragma once

namespace kdn2::test {

// The driver manager and a driver alone, for a test's oracle where unixODBC's isql cannot run: isql copies HOME
// before anything else and ends on a null pointer where it is unset. A few lines of Python over the driver
// manager's own library connect with the string of their first argument and exit 0 where the connection opened.
inline constexpr const char* kOdbcConnectScript = R"(import ctypes, sys
odbc = ctypes.CDLL("libodbc.so.2")
odbc.SQLAllocHandle.argtypes = [ctypes.c_short, ctypes.c_void_p, ctypes.c_void_p]
odbc.SQLSetEnvAttr.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
odbc.SQLDriverConnect.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_short,
                                  ctypes.c_void_p, ctypes.c_short, ctypes.c_void_p, ctypes.c_ushort]
env, dbc = ctypes.c_void_p(), ctypes.c_void_p()
odbc.SQLAllocHandle(1, None, ctypes.byref(env))
odbc.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)
odbc.SQLAllocHandle(2, env, ctypes.byref(dbc))
text = sys.argv[1].encode()
sys.exit(0 if odbc.SQLDriverConnect(dbc, None, text, len(text), None, 0, None, 0) in (0, 1) else 1)
)";

} // namespace kdn2::test
