// CUsrvLiteEx: the one exception type of the container library and of the
// libraries built on it. It says what went wrong (a kind and a code), where
// (file, line, function), carries insert strings and an optional extra text,
// builds its message by kind, shows itself in a message box and travels in a
// container. Thrown by value, caught by reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CRpcContainer;

class CUsrvLiteEx {
public:
    // Kinds of code.
    enum Kind : int {
        kWindows = 0,   // an error code of the original platform
        kContainer = 2, // a container or framed-RPC code (501..508)
        kStatus = 3,    // a status code of the runtime's table
        kMessage = 4,   // a message id of the message module
    };

    struct TraceEntry {
        const void* address = nullptr;
        std::string name;
        std::string text;
        // "%p: " (only with the address), the name, " - ", the text.
        std::string Format(bool withAddress) const;
    };

    CUsrvLiteEx();
    CUsrvLiteEx(int kind, int code, int line, const char* file, const char* function);
    CUsrvLiteEx(int kind, int code, const char* extra, int line, const char* file, const char* function);
    CUsrvLiteEx(int kind, int code, int line, const char* file, int count, const char* const* arguments,
                const char* function);
    CUsrvLiteEx(int kind, int code, int line, const char* file, const std::vector<std::string>& arguments,
                const char* function);
    CUsrvLiteEx(int kind, int code, const char* extra, int line, const char* file,
                const std::vector<std::string>& arguments, const char* function);
    CUsrvLiteEx(const CUsrvLiteEx&) = default;
    CUsrvLiteEx& operator=(const CUsrvLiteEx&) = default;
    ~CUsrvLiteEx() = default;

    int GetType() const { return kind_; }
    int GetCode() const { return code_; }
    int GetLine() const { return line_; }
    std::string GetFile() const { return file_; }
    const char* GetExtraText() const { return extra_.c_str(); }
    std::string CopyExtraText() const { return extra_; }
    const std::string& GetFunction() const { return function_; }
    const std::vector<std::string>& GetArguments() const { return arguments_; }
    bool HasExtraText() const { return hasExtra_; }

    void AddTrace(const void* address, std::string name, std::string text);
    const std::vector<TraceEntry>& GetTrace() const { return trace_; }

    // The message text by kind; never fails for lack of a message.
    void GetErrorText(std::string& text) const;
    std::string GetErrorText() const;

    // Shows the message in a box with the error icon; only the button bits
    // of `style` are used. Returns the button chosen.
    int ShowMessage(void* window, const char* caption, unsigned style) const;

    // 0 success, 1 information, 2 warning, 3 error.
    int GetSeverity() const;

    // The message module (a catalogue file) that kind-4 texts come from.
    static bool SetMessageModule(const char* fileName);
    static bool SetMessageModule(void* moduleHandle);
    static std::string GetMessageModule();

    // Container form: kind, code, line, file, function, arguments, has
    // extra, extra. The trace does not travel.
    void Save(CRpcContainer& container) const;
    void Load(CRpcContainer& container);

private:
    int kind_ = 0;
    int code_ = 0;
    int line_ = 0;
    std::string file_;
    std::vector<std::string> arguments_;
    bool hasExtra_ = false;
    std::string extra_;
    std::string function_;
    std::vector<TraceEntry> trace_;
};

// Codes of kind 2.
enum RpcErrorCode : int {
    RPC_ERR_DATA = 501,
    RPC_ERR_INTERNAL = 502,
    RPC_ERR_END_OF_PARAMS = 503,
    RPC_ERR_BUFFER = 504,
    RPC_ERR_MISMATCH = 505,
    RPC_ERR_UNSUPPORTED_TYPE = 506,
    RPC_ERR_ENCRYPTION = 507,
    RPC_ERR_ZLIB = 508,
};
