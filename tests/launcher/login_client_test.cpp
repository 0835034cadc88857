// The launcher's login and its binding of "x_tRun", end to end.
#include "update_fixture.h"

namespace zvk::test {
namespace {

class Login : public LauncherSession {};

TEST_P(Login, SendsTheLauncherAsClientInformation)
{
    std::string info;
    // The hook records the client information sent with the login request and answers with a
    // default LoginAnswer.
    rpc_->setLoginHook([&](const dev::LoginRequest& r, const dev::Call&) {
        info = r.clientInfo;
        return dev::LoginAnswer{};
    });
    launcher::CLogin login(env_->alias(), "user", "pw");
    EXPECT_TRUE(login.IsLoggedIn());
    EXPECT_NE(login.GetSession(), 0);
    // The server name given to CLogin must come back from GetServer unchanged.
    EXPECT_EQ(info, "RunOrvik 5.90");
    EXPECT_EQ(login.GetServer(), env_->alias());
}

TEST_P(Login, FailuresShowTheirTextAndThrowTheStatus)
{
    struct Case {
        std::int16_t status;
        std::string middle;
    };
    // -1002 and -1001 have their own wording; any other status, such as -1003, gets a general text
    // with its number in parentheses.
    const Case cases[] = {{-1002, ", неправильный пароль пользователя."},
                          {-1001, ", неправильное имя пользователя."},
                          {-1003, " (Error -1003, "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        rpc_->setLoginAnswer({c.status, std::nullopt});
        // Resetting the script makes shown().at(0) the box of this case alone.
        platform::ui_script::reset();
        try {
            launcher::CLogin login(env_->alias(), "user", "pw");
            ADD_FAILURE() << "no exception";
        } catch (std::int32_t status) {
            EXPECT_EQ(status, c.status);
        }
        const auto box = platform::ui_script::shown().at(0);
        EXPECT_EQ(box.caption, "Ошибка - 1");
        EXPECT_TRUE(box.text.starts_with("Не могу установить соединение с сервером обновлений" + c.middle)) << box.text;
        // Either ending is accepted, because the general text closes its parenthesis before the
        // final period.
        EXPECT_TRUE(box.text.ends_with(").\r\nОбратитесь к вашему системному администратору.") ||
                    box.text.ends_with(".\r\nОбратитесь к вашему системному администратору."));
    }
}

TEST_P(Login, AnUnreachableServerSaysSo)
{
    // Status -2005 gets its own text and no number.
    EXPECT_EQ(launcher::loginFailureText(-2005),
              "Не могу установить соединение с сервером обновлений, неверные настройки или нет подключения."
              "\r\nОбратитесь к вашему системному администратору.");
}

TEST_P(Login, ParametersAreKeptInAnIniFileWithoutThePassword)
{
    const std::string ini = (env_->directory() / "login.ini").string();
    launcher::CLoginParameters fresh;
    // Loading a file that does not exist leaves the defaults pmx and admin.
    fresh.Load(ini);
    EXPECT_EQ(fresh.GetServer(), "pmx");
    EXPECT_EQ(fresh.GetUser(), "admin");
    launcher::CLoginParameters p("srv", "me", "secret");
    ASSERT_EQ(p.Save(ini), 0);
    launcher::CLoginParameters back;
    back.Load(ini);
    EXPECT_EQ(back.GetServer(), "srv");
    EXPECT_EQ(back.GetUser(), "me");
    EXPECT_EQ(readBytes(ini).size() > 0, true);
    const auto text = readBytes(ini);
    // The password is not stored in the file.
    EXPECT_EQ(std::string(text.begin(), text.end()).find("secret"), std::string::npos);
}

// Lists the module events of functions 2 and 4 as "function name result", in the order they
// reached the server.
std::vector<std::string> loads(const dev::RpcServer& rpc)
{
    std::vector<std::string> out;
    for (const auto& e : rpc.moduleEvents())
        if (e.function == 2 || e.function == 4)
            out.push_back(std::to_string(e.function) + " " + e.name + " " + std::to_string(e.result));
    return out;
}

TEST_P(Login, TheVersionedNameBindsFirstAndUnbindsBeforeTheLogout)
{
    connect();
    // The versioned name is tried first, with function 2 and then function 4.
    EXPECT_EQ(loads(*rpc_), (std::vector<std::string>{"2 x_tRun_17112717 0", "4 x_tRun_17112717 0"}));
    const auto module = client_->module();
    const auto session = login_->GetSession();
    // The client is dropped before the login, so its release calls 5 and then 3 arrive while the
    // session is still open; the loop checks that each one uses the same module and session.
    client_.reset();
    login_.reset();
    std::vector<std::int16_t> releases;
    for (const auto& e : rpc_->moduleEvents()) {
        if (e.function == 5 || e.function == 3) {
            releases.push_back(e.function);
            EXPECT_EQ(e.module, module);
            EXPECT_EQ(e.session, session); // still logged in
        }
    }
    EXPECT_EQ(releases, (std::vector<std::int16_t>{5, 3}));
}

class LoginPlainModule : public LauncherSession {
protected:
    // The server offers the module only under the plain name x_tRun.
    dev::XtRunModule::Options moduleOptions() override { return {{"x_tRun"}}; }
};

TEST_P(LoginPlainModule, ThePlainNameIsTheSecondTry)
{
    connect();
    // The versioned name fails with -1025, and the plain name is tried next with function 2 and
    // then function 4.
    EXPECT_EQ(loads(*rpc_), (std::vector<std::string>{"2 x_tRun_17112717 -1025", "2 x_tRun 0", "4 x_tRun 0"}));
    std::uint32_t value = 1;
    // Function0 returns 0 and sets value to 0.
    EXPECT_EQ(client_->Function0(value), 0);
    EXPECT_EQ(value, 0u);
}

class LoginMappedModule : public LauncherSession {
protected:
    // The module exists only as files_v2, so it is found only through a server mapping.
    dev::XtRunModule::Options moduleOptions() override { return {{"files_v2"}}; }
};

TEST_P(LoginMappedModule, TheServerMappingNamesTheModule)
{
    // The EXTMODULE_USER entry maps the versioned name to files_v2, and only that name is tried.
    admin_->setIni("EXTMODULE_USER", "x_tRun_17112717", "files_v2");
    connect();
    EXPECT_EQ(loads(*rpc_), (std::vector<std::string>{"2 files_v2 0", "4 files_v2 0"}));
}

TEST_P(LoginMappedModule, NoModuleShowsTheVersionedNameAndThrows)
{
    // Without the mapping no name finds a module: the CRpcClient constructor throws -1025, and the
    // box names the versioned name.
    login_ = std::make_unique<launcher::CLogin>(env_->alias(), "user", "pw");
    try {
        launcher::CRpcClient client(*login_);
        ADD_FAILURE() << "no exception";
    } catch (std::int32_t status) {
        EXPECT_EQ(status, -1025);
    }
    const auto box = platform::ui_script::shown().back();
    EXPECT_EQ(box.text, "Не могу загрузить или инициализировать модуль x_tRun_17112717.");
    EXPECT_EQ(box.caption, "Ошибка - 2");
}

TEST_P(Login, AMalformedArrayBlockIsAFailedListingNotAFatalEnd)
{
    // Function 1 answered with a raw value that is no array block.
    connect();
    // Function 1 answers with four raw bytes flagged as a copied character array.
    rpc_->on(client_->module(), 1, [](const dev::Call&, dev::Reply& reply) {
        const std::vector<std::uint8_t> value{0, 1, 2, 3};
        pl_put(reply.outputs, PL_CHAR, PL_FLAG_ARRAY | PL_FLAG_COPY, value.data(), 4);
    });
    std::vector<launcher::FileInfo> files;
    // The bad answer makes ListFiles return kBadReply and leaves files empty.
    EXPECT_EQ(client_->ListFiles("DEMO", -1, files), launcher::kBadReply);
    EXPECT_TRUE(files.empty());
}

// Each suite runs once with kNative and once with kXdr.
INSTANTIATE_TEST_SUITE_P(Forms, Login, testing::Values(kNative, kXdr), formName);
INSTANTIATE_TEST_SUITE_P(Forms, LoginPlainModule, testing::Values(kNative, kXdr), formName);
INSTANTIATE_TEST_SUITE_P(Forms, LoginMappedModule, testing::Values(kNative, kXdr), formName);

} // namespace
} // namespace zvk::test
