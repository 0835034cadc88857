// CRpcClient: the launcher's client of the server module "x_tRun". It binds
// the module on the session of the launcher's login ("x_tRun_17112717"
// first, then "x_tRun", each through the server's EXTMODULE_USER mapping),
// serves the module's functions 0 to 3, and unbinds the module when it goes
// (before the login logs out).
#pragma once

#include <cstdint>

#include "launcher/login.h"
#include "launcher/xtrun_service.h"

namespace zvk::launcher {

inline constexpr const char kXtRunModule[] = "x_tRun";
inline constexpr int kXtRunVersion = 17112717;

// "x_tRun_17112717".
std::string versionedModuleName();

class CRpcClient : public XtRunService {
public:
    // Not logged in: "Нет связи с сервером!" (box id 3), unbound, no
    // exception. Neither name binds: "Не могу загрузить или
    // инициализировать модуль <versioned name>." (box id 2), and the first
    // try's status thrown as an int32_t.
    explicit CRpcClient(const CLogin& login);
    ~CRpcClient() override;
    CRpcClient(const CRpcClient&) = delete;
    CRpcClient& operator=(const CRpcClient&) = delete;

    std::int16_t Function0(std::uint32_t& value) override;
    std::int16_t ListFiles(const std::string& device, std::int32_t flag, std::vector<FileInfo>& files) override;
    std::int16_t ReadChunk(const std::string& device, const ReadStatus& request,
                           std::vector<std::uint8_t>& reply) override;
    std::int16_t ReadChunkInPlace(const std::string& device, const ReadStatus& request,
                                  const std::function<void(std::span<const std::uint8_t>)>& use) override;
    std::int16_t ListPrograms(std::vector<ShortcutInfo>& programs) override;

    std::uint16_t session() const { return session_; }
    std::int16_t module() const { return module_; }

private:
    std::uint16_t session_ = 0;
    std::int16_t module_ = 0;
};

} // namespace zvk::launcher
