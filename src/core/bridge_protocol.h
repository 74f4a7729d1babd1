// How a page's call crosses from the page process to the program: the names both halves of the
// bridge use. The page process's half (src/extension) is a library of its own that the engine
// loads there; it shares nothing else with the program. A Debian update replaces that library under
// a program that is still running, whose next page process then loads the new one: what is named
// here only ever grows.
#pragma once

namespace tavori::bridge {

// The script world that carries calls from the page to the native side; pages cannot reach it.
inline constexpr const char* kWorld = "tavori-bridge";

// The function the page process's half defines in that world of the top document:
// send(call, resolve, reject).
inline constexpr const char* kSendFunction = "__tavoriSend";

// A call: a dictionary (a{sv}) of what the bridge's world reported, under these names. Texts are
// strings, sizes are unsigned 64-bit numbers, "top" is a boolean; a member that is missing or of
// another type counts as absent.
inline constexpr const char* kCallMessage = "tavori.call";
inline constexpr const char* kTop = "top";
inline constexpr const char* kOrigin = "origin";
inline constexpr const char* kDocumentOrigin = "documentOrigin";
inline constexpr const char* kUrl = "url";
inline constexpr const char* kDocument = "doc";
inline constexpr const char* kCommand = "cmd";
inline constexpr const char* kCommandSize = "cmdSize";
inline constexpr const char* kArguments = "args";
inline constexpr const char* kArgumentsSize = "argsSize";

// Its answer, (bs): true and the JSON text of the result, or false and the error text.
inline constexpr const char* kReplyMessage = "tavori.reply";
inline constexpr const char* kReplyType = "(bs)";

// The program's question to the page process, whether a frame, object or embed in the page has this
// address for its source, (s) the address as the engine wrote it; the answer, (b).
inline constexpr const char* kFrameSourceMessage = "tavori.frame-source";
inline constexpr const char* kFrameSourceType = "(s)";
inline constexpr const char* kFrameSourceReplyType = "(b)";

}  // namespace tavori::bridge
