// Status codes and their texts: the one table of symbols, English and
// Russian texts, and the exports that turn a code into a message.
#include "status_table.h"

#include <array>
#include <cstring>

#include "platform/utf8.h"
#include "zkrm32.h"

namespace zvk::status {
namespace {

// Table order matters: look-ups take the first row with a code, and 6001 is
// listed twice with S_CORRUPTED first. Some English texts keep a trailing
// blank or lack a full stop; callers compare them as they are.
constexpr StatusRow kRows[] = {
    // Conditions that are not failures.
    {S_EOS, "S_EOS", "end of set", "Конец сета."},
    {S_NOTFOUND, "S_NOTFOUND", "record not found", "Запись не найдена."},
    {S_DUPLICATE, "S_DUPLICATE", "duplicate key", "Дублирование ключа."},
    {S_KEYSEQ, "S_KEYSEQ", "key sequence error", "Нарушен порядок ключей."},
    {S_UNAVAIL, "S_UNAVAIL", "database file unavailable", "Файл базы данных недоступен."},
    {S_DELETED, "S_DELETED", "record has been deleted", "Запись удалена."},
    {S_MAXRECORDS, "S_MAXRECORDS", "maximum number of records reached", "Достигнуто максимальное число записей."},
    {S_EXOPENED, "S_EXOPENED", "database opened exclusively", "База данных открыта в монопольном режиме."},
    {S_OPENED, "S_OPENED", "database already opened", "База данных уже открыта."},
    {S_INCMODE, "S_INCMODE", "incompatible open mode", "Несовместимый режим открытия."},
    {S_UPGDEN, "S_UPGDEN", "lock upgrade denied", "Повышение блокировки отклонено."},
    {S_NOLOCK, "S_NOLOCK", "lock not available", "Блокировка недоступна."},
    {S_NOTGRANTED, "S_NOTGRANTED", "lock not granted", "Блокировка не предоставлена."},
    {S_LOCKCOVERED, "S_LOCKCOVERED", "lock covered by a stronger lock",
     "Блокировка перекрыта более сильной блокировкой."},
    {S_LOCKED, "S_LOCKED", "record is locked", "Запись заблокирована."},
    {S_WRONGBACK, "S_WRONGBACK", "wrong backup file", "Неверный файл резервной копии."},
    {S_SETCLASH, "S_SETCLASH", "set update conflict", "Конфликт изменения сета."},
    {S_RPCENDOFPARMS, "S_RPCENDOFPARMS", "End of RPC Parameter list reached ",
     "Достигнут конец списка параметров RPC."},
    {S_VOIDTX, "S_VOIDTX", "transaction is void", "Транзакция пуста."},
    {S_TXTIMEOUT, "S_TXTIMEOUT", "transaction timeout", "Истекло время ожидания транзакции."},
    {S_CATLOCKED, "S_CATLOCKED", "catalog is locked", "Каталог заблокирован."},
    {S_LOCKLIMIT, "S_LOCKLIMIT", "lock limit reached", "Превышен предел числа блокировок."},
    {S_PARMEND, "S_PARMEND", "End of parameters has been reached", "Достигнут конец списка параметров."},
    {S_DCHAINTIMEOUT, "S_DCHAINTIMEOUT", "data chain timeout", "Истекло время ожидания цепочки данных."},
    {S_NOCHANGEAUTOFIELD, "S_NOCHANGEAUTOFIELD", "auto field cannot be changed",
     "Автоматическое поле нельзя изменить."},
    {S_MORE_DATA, "S_MORE_DATA", "more data", "Есть ещё данные."},
    {S_CORRUPTED, "S_CORRUPTED", "'Corrupted' status, program successful",
     "Состояние «повреждена», программа выполнена успешно."},
    {S_DBRIDLE, "S_DBRIDLE", "DBREPAIR: Idle", "Восстановление базы данных не выполняется."},
    {S_DBRACTIVE, "S_DBRACTIVE", "DBREPAIR: Active", "Восстановление базы данных выполняется."},
    {S_DBRABORT, "S_DBRABORT", "DBREPAIR: Aborted", "Восстановление базы данных прервано."},
    {S_DBRSESSDISC, "S_DBRSESSDISC", "DBREPAIR: Session disconnected", "Сеанс восстановления базы данных отключён."},

    // Database errors.
    {S_DBOPEN, "S_DBOPEN", "database not opened", "База данных не открыта."},
    {S_INVSET, "S_INVSET", "invalid set", "Неверный сет."},
    {S_INVREC, "S_INVREC", "invalid record", "Неверный тип записи."},
    {S_INVDB, "S_INVDB", "invalid database", "Неверная база данных."},
    {S_INVFLD, "S_INVFLD", "invalid field", "Неверное поле."},
    {S_INVADDR, "S_INVADDR", "invalid database address", "Неверный адрес записи."},
    {S_NOCR, "S_NOCR", "no current record", "Нет текущей записи."},
    {S_NOCO, "S_NOCO", "set has no current owner", "У сета нет текущего владельца."},
    {S_NOCM, "S_NOCM", "set has no current member", "У сета нет текущего члена."},
    {S_KEYREQD, "S_KEYREQD", "key value required", "Требуется значение ключа."},
    {S_BADTYPE, "S_BADTYPE", "invalid type", "Неверный тип."},
    {S_HASMEM, "S_HASMEM", "record is owner of a non-empty set", "Запись является владельцем непустого сета."},
    {S_ISMEM, "S_ISMEM", "record is member of a set", "Запись является членом сета."},
    {S_ISOWNED, "S_ISOWNED", "member already owned", "У члена сета уже есть владелец."},
    {S_ISCOMKEY, "S_ISCOMKEY", "field is a compound key", "Поле является составным ключом."},
    {S_NOTCON, "S_NOTCON", "record not connected to set", "Запись не включена в сет."},
    {S_NOTKEY, "S_NOTKEY", "field is not a key", "Поле не является ключом."},
    {S_INVOWN, "S_INVOWN", "record not legal owner of set", "Запись не может быть владельцем сета."},
    {S_INVMEM, "S_INVMEM", "record not legal member of set", "Запись не может быть членом сета."},
    {S_INCOMPAT, "S_INCOMPAT", "incompatible dictionary file", "Несовместимый файл словаря."},
    {S_DELSYS, "S_DELSYS", "system record cannot be deleted", "Системную запись удалять нельзя."},
    {S_NOTLOCKED, "S_NOTLOCKED", "record or set not locked", "Запись или сет не заблокированы."},
    {S_TRANSID, "S_TRANSID", "transaction id not supplied", "Не указан идентификатор транзакции."},
    {S_TRACTIVE, "S_TRACTIVE", "transaction already active", "Транзакция уже начата."},
    {S_TRNOTACT, "S_TRNOTACT", "transaction not active", "Транзакция не начата."},
    {S_TRFREE, "S_TRFREE", "lock cannot be freed inside a transaction", "Нельзя снять блокировку внутри транзакции."},
    {S_NOTRANS, "S_NOTRANS", "transactions not enabled", "Обработка транзакций не включена."},
    {S_EXCLUSIVE, "S_EXCLUSIVE", "exclusive access required", "Требуется монопольный доступ к базе данных."},
    {S_USERID, "S_USERID", "invalid user id", "Неверный идентификатор пользователя."},
    {S_NOTOPTKEY, "S_NOTOPTKEY", "field is not an optional key", "Поле не является необязательным ключом."},
    {S_BADFIELD, "S_BADFIELD", "invalid field value", "Неверное значение поля."},
    {S_COMKEY, "S_COMKEY", "field is part of a compound key", "Поле входит в составной ключ."},
    {S_INVNUM, "S_INVNUM", "invalid record or set number", "Неверный номер записи или сета."},
    {S_NOTYPE, "S_NOTYPE", "record type not found", "Тип записи не найден."},
    {S_INVSORT, "S_INVSORT", "invalid sort order", "Неверный порядок сортировки."},
    {S_INVSESS, "S_INVSESS", "invalid session", "Неверный номер сеанса."},
    {S_DBUNAVAIL, "S_DBUNAVAIL", "database unavailable", "База данных недоступна."},
    {S_DBACCESS, "S_DBACCESS", "database access denied", "Доступ к базе данных запрещён."},
    {S_DBNOTREG, "S_DBNOTREG", "database not registered", "База данных не зарегистрирована."},
    {S_ILLMODE, "S_ILLMODE", "illegal mode", "Недопустимый режим."},
    {S_BUFLEN, "S_BUFLEN", "buffer too small", "Буфер слишком мал."},
    {S_CONFLICT, "S_CONFLICT", "lock conflict", "Конфликт блокировок."},
    {S_ILLDOWNG, "S_ILLDOWNG", "illegal lock downgrade", "Недопустимое понижение блокировки."},
    {S_NOFILE, "S_NOFILE", "file not found", "Файл не найден."},
    {S_CATERR, "S_CATERR", "catalog error", "Ошибка каталога."},
    {S_INVFLOAT, "S_INVFLOAT", "invalid float value", "Неверное значение типа float."},
    {S_INVDOUB, "S_INVDOUB", "invalid double value", "Неверное значение типа double."},
    {S_ILLCALL, "S_ILLCALL", "illegal call", "Недопустимый вызов."},
    {S_DBPERM, "S_DBPERM", "no permission for this database operation", "Нет прав на эту операцию с базой данных."},
    {S_INVNULL, "S_INVNULL", "A NULL pointer parameter has been provided", "Передан пустой указатель."},
    {S_INVELEM, "S_INVELEM", "invalid element", "Неверный элемент."},
    {S_NOMARK, "S_NOMARK", "no mark set", "Отметка не установлена."},
    {S_STATIC, "S_STATIC", "static file cannot be changed", "Статический файл нельзя изменять."},
    {S_PROGRAM, "S_PROGRAM", "program error", "Программная ошибка."},
    {S_LONGPATH, "S_LONGPATH", "path too long", "Слишком длинный путь."},
    {S_INVMODE, "S_INVMODE", "invalid mode", "Неверный режим."},
    {S_UNCOMMITED, "S_UNCOMMITED", "uncommitted changes", "Есть неподтверждённые изменения."},
    {S_NODBERR, "S_NODBERR", "no database error handler", "Обработчик ошибок базы данных не установлен."},
    {S_BADBLOB, "S_BADBLOB", "invalid BLOB", "Неверный BLOB."},
    {S_BLOBPOS, "S_BLOBPOS", "invalid BLOB position", "Неверная позиция в BLOB."},
    {S_BLOBUPD, "S_BLOBUPD", "BLOB update error", "Ошибка изменения BLOB."},
    {S_BLOBSIZE, "S_BLOBSIZE", "invalid BLOB size", "Неверный размер BLOB."},
    {S_BADEXTNO, "S_BADEXTNO", "invalid extent number", "Неверный номер экстента."},
    {S_BADEXTLIMIT, "S_BADEXTLIMIT", "invalid extent limit", "Неверный предел экстентов."},
    {S_EXTFILEFULL, "S_EXTFILEFULL", "extent file is full", "Файл экстентов заполнен."},
    {S_READONLY, "S_READONLY", "database is read-only", "База данных открыта только для чтения."},
    {S_INVVLDBMODE, "S_INVVLDBMODE", "invalid VLDB mode", "Неверный режим VLDB."},
    {S_VIRTUALFIELD, "S_VIRTUALFIELD", "field is virtual", "Поле является виртуальным."},
    {S_NOSYSNULLS, "S_NOSYSNULLS", "NULL values not supported", "Пустые значения не поддерживаются."},
    {S_BADDBOPMODE, "S_BADDBOPMODE", "invalid database open mode", "Неверный режим открытия базы данных."},
    {S_INVINDACCESS, "S_INVINDACCESS", "invalid index access", "Неверный доступ по индексу."},
    {S_ERR_PMX2ZVK, "S_ERR_PMX2ZVK", "PMX to ZVK conversion error", "Ошибка преобразования PMX в ZVK."},
    {S_INVDBDFROMAT, "S_INVDBDFROMAT", "invalid database dictionary format", "Неверный формат словаря базы данных."},

    // Disk space.
    {S_NOSPACE, "S_NOSPACE", "available disk space below min threshold",
     "Свободное место на диске ниже минимального порога."},

    // Server and catalogue errors.
    {S_NOCATALOG, "S_NOCATALOG", "Unable to open server catalog", "Не удалось открыть каталог сервера."},
    {S_USERNAME, "S_USERNAME", "Invalid user name", "Неверное имя пользователя."},
    {S_PASSWORD, "S_PASSWORD", "Invalid password", "Неверный пароль."},
    {S_NOLOGIN, "S_NOLOGIN", "Login has been denied", "Вход в систему запрещён."},
    {S_UNREGEM, "S_UNREGEM", "Extension module not registered", "Модуль расширения не зарегистрирован."},
    {S_BADSRV, "S_BADSRV", "Invalid server", "Неверный сервер."},
    {S_BADEMH, "S_BADEMH", "Invalid extension module handle", "Неверный дескриптор модуля расширения."},
    {S_FREEMODULE, "S_FREEMODULE", "Unable to free module", "Не удалось выгрузить модуль."},
    {S_GETPROCADDR, "S_GETPROCADDR", "Module function not found", "Функция модуля не найдена."},
    {S_LOADMODULE, "S_LOADMODULE", "Unable to load module", "Не удалось загрузить модуль."},
    {S_DEVEXISTS, "S_DEVEXISTS", "Device already exists", "Устройство уже существует."},
    {S_DBEXISTS, "S_DBEXISTS", "Database already exists", "База данных уже существует."},
    {S_PRIV, "S_PRIV", "Insufficient privilege", "Недостаточно прав."},
    {S_NODEV, "S_NODEV", "Device does not exist", "Устройство не существует."},
    {S_NODB, "S_NODB", "Database does not exist", "База данных не существует."},
    {S_EMEXISTS, "S_EMEXISTS", "Extension module already exists", "Модуль расширения уже существует."},
    {S_USEREXISTS, "S_USEREXISTS", "User already exists", "Пользователь уже существует."},
    {S_FILEOPERR, "S_FILEOPERR", "File open error", "Ошибка открытия файла."},
    {S_FILEWRERR, "S_FILEWRERR", "File write error", "Ошибка записи в файл."},
    {S_FILERDERR, "S_FILERDERR", "File read error", "Ошибка чтения файла."},
    {S_NOSVNAME, "S_NOSVNAME", "Server name not specified", "Не указано имя сервера."},
    {S_NOCONFIG, "S_NOCONFIG", "Server configuration not found", "Конфигурация сервера не найдена."},
    {S_NODBFEXISTS, "S_NODBFEXISTS", "Database file does not exist", "Файл базы данных не существует."},
    {S_NOEM, "S_NOEM", "Extension module does not exist", "Модуль расширения не существует."},
    {S_NOUSER, "S_NOUSER", "User does not exist", "Пользователь не существует."},
    {S_EMMEMS, "S_EMMEMS", "Extension module still has members", "У модуля расширения есть связанные объекты."},
    {S_DBASEMEMS, "S_DBASEMEMS", "Database still has members", "У базы данных есть связанные объекты."},
    {S_FILEMEMS, "S_FILEMEMS", "File still has members", "У файла есть связанные объекты."},
    {S_USERMEMS, "S_USERMEMS", "User still has members", "У пользователя есть связанные объекты."},
    {S_NOTONLIST, "S_NOTONLIST", "Not on list", "Отсутствует в списке."},
    {S_ONLIST, "S_ONLIST", "Already on list", "Уже есть в списке."},
    {S_OWNEXIST, "S_OWNEXIST", "Owner already exists", "Владелец уже существует."},
    {S_CATTIME, "S_CATTIME", "Server catalog timeout", "Истекло время ожидания каталога сервера."},
    {S_DBINUSE, "S_DBINUSE", "Database in use", "База данных используется."},
    {S_DUPFAMILY, "S_DUPFAMILY", "Family already exists", "Семейство уже существует."},
    {S_NOFAMILY, "S_NOFAMILY", "Family does not exist", "Семейство не существует."},
    {S_DBNOTCON, "S_DBNOTCON", "Database not connected", "База данных не подключена."},
    {S_DBALLCON, "S_DBALLCON", "Database already connected", "База данных уже подключена."},
    {S_INVEM, "S_INVEM", "Invalid extension module", "Неверный модуль расширения."},
    {S_BUACTIVE, "S_BUACTIVE", "Backup is active", "Резервное копирование уже выполняется."},
    {S_BUNOTACTIVE, "S_BUNOTACTIVE", "Backup is not active", "Резервное копирование не выполняется."},
    {S_BUBADFILEID, "S_BUBADFILEID", "Invalid backup file id", "Неверный идентификатор файла резервной копии."},
    {S_BUQUICK, "S_BUQUICK", "Quick backup error", "Ошибка быстрого резервного копирования."},
    {S_BUOPTION, "S_BUOPTION", "Invalid backup option", "Неверный параметр резервного копирования."},
    {S_BUTIMEOUT, "S_BUTIMEOUT", "Backup timeout", "Истекло время ожидания резервного копирования."},
    {S_PATHEXISTS, "S_PATHEXISTS", "Path already exists", "Путь уже существует."},
    {S_FILEDEVICE, "S_FILEDEVICE", "Device still holds files", "На устройстве есть файлы."},
    {S_INVAMTTHRDS, "S_INVAMTTHRDS", "Invalid number of threads", "Неверное число потоков."},
    {S_BADPATH, "S_BADPATH", "Invalid path", "Неверный путь."},
    {S_NOTATTACHED, "S_NOTATTACHED", "Extension module not attached", "Модуль расширения не подключён."},
    {S_DBINV, "S_DBINV", "Database is invalid", "База данных недействительна."},
    {S_LONGNAME, "S_LONGNAME", "Name too long", "Слишком длинное имя."},
    {S_INCOMPSERVER, "S_INCOMPSERVER", "client <--> server incompatability", "Клиент и сервер несовместимы."},
    {S_NOTBASEFILE, "S_NOTBASEFILE", "Not a database file", "Файл не является файлом базы данных."},
    {S_NOCMPFUNC, "S_NOCMPFUNC", "Compare function not found", "Функция сравнения не найдена."},
    {S_OPENDBLIMIT, "S_OPENDBLIMIT", "Open database limit reached", "Превышен предел числа открытых баз данных."},
    {S_INVFCN, "S_INVFCN", "Invalid function", "Неверная функция."},
    {S_TOOMANYEMS, "S_TOOMANYEMS", "Too many extension modules", "Слишком много модулей расширения."},
    {S_PARMINTERR, "S_PARMINTERR", "Parameter list internal error", "Внутренняя ошибка списка параметров."},
    {S_INVPARM, "S_INVPARM", "Invalid parameter", "Неверный параметр."},
    {S_NOT_STARTED, "S_NOT_STARTED", "Server not started", "Сервер не запущен."},
    {S_NOGROUPUSER, "S_NOGROUPUSER", "User group does not exist", "Группа пользователей не существует."},
    {S_GROUPUSEREXISTS, "S_GROUPUSEREXISTS", "User group already exists", "Группа пользователей уже существует."},
    {S_INTERNALERR, "S_INTERNALERR", "Internal error client<->server", ""},
    {S_GROUPUSERALREADY, "S_GROUPUSERALREADY", "User already in group", "Пользователь уже входит в группу."},
    {S_GROUPUSERNOTFOUND, "S_GROUPUSERNOTFOUND", "User not found in group", "Пользователь не найден в группе."},
    {S_GROUPDBASEEXISTS, "S_GROUPDBASEEXISTS", "Database group already exists", "Группа баз данных уже существует."},
    {S_NOGROUPDBASE, "S_NOGROUPDBASE", "Database group does not exist", "Группа баз данных не существует."},
    {S_GROUPDBASEALREADY, "S_GROUPDBASEALREADY", "Database already in group", "База данных уже входит в группу."},
    {S_ACCESSALREADY, "S_ACCESSALREADY", "Access right already granted", "Право доступа уже предоставлено."},
    {S_NOACCESS, "S_NOACCESS", "Access denied", "Доступ запрещён."},
    {S_MANYDB, "S_MANYDB", "Too many databases", "Слишком много баз данных."},
    {S_SMALLBUF, "S_SMALLBUF", "Buffer too small", "Буфер слишком мал."},
    {S_PROGRAMEXISTS, "S_PROGRAMEXISTS", "Program already exists", "Программа уже существует."},
    {S_NOPROGRAM, "S_NOPROGRAM", "Program does not exist", "Программа не существует."},
    {S_NOTDELACCESS, "S_NOTDELACCESS", "Access right cannot be deleted", "Право доступа нельзя удалить."},
    {S_NOTDELPROGRAM, "S_NOTDELPROGRAM", "Program cannot be deleted", "Программу нельзя удалить."},
    {S_NOTMODIFYPROGRAM, "S_NOTMODIFYPROGRAM", "Program cannot be modified", "Программу нельзя изменить."},
    {S_BLOCKPROGRAM, "S_BLOCKPROGRAM", "Program is blocked", "Программа заблокирована."},
    {S_ACCESSPROGRAM, "S_ACCESSPROGRAM", "No access to program", "Нет доступа к программе."},
    {S_ACCESSEM, "S_ACCESSEM", "No access to extension module", "Нет доступа к модулю расширения."},
    {S_INVFILE, "S_INVFILE", "Invalid file", "Неверный файл."},
    {S_SYSTEMREOCRD, "S_SYSTEMREOCRD", "System record cannot be changed", "Системную запись нельзя изменить."},
    {S_BLOCKUSER, "S_BLOCKUSER", "User is blocked", "Пользователь заблокирован."},
    {S_BLOCKLOGIN, "S_BLOCKLOGIN", "Login is blocked", "Вход в систему заблокирован."},
    {S_ACCESSLOCK, "S_ACCESSLOCK", "Access is locked", "Доступ заблокирован."},
    {S_NORECORD, "S_NORECORD", "Record does not exist", "Запись не существует."},
    {S_NOFIELD, "S_NOFIELD", "Field does not exist", "Поле не существует."},
    {S_NOSET, "S_NOSET", "Set does not exist", "Сет не существует."},
    {S_PROTECTEM, "S_PROTECTEM", "Extension module is protected", "Модуль расширения защищён."},
    {S_DBD_FORMAT, "S_DBD_FORMAT", "Invalid dictionary format", "Неверный формат словаря."},
    {S_DB_INCOMPATIBLE, "S_DB_INCOMPATIBLE", "Database is incompatible", "База данных несовместима."},

    // Network errors.
    {S_NCPINVSTATE, "S_NCPINVSTATE", "NPC subsystem in invalid state for operation",
     "Сетевая подсистема в недопустимом для операции состоянии."},
    {S_INVSVRNAME, "S_INVSVRNAME", "Invalid server name", "Неверное имя сервера."},
    {S_NCPENCERROR, "S_NCPENCERROR", "NCP encryption error", "Ошибка шифрования сетевого обмена."},
    {S_SESSINUSE, "S_SESSINUSE", "NCP session is in use", "Сетевой сеанс занят."},
    {S_INVSESSID, "S_INVSESSID", "Invalid NCP session id", "Неверный идентификатор сетевого сеанса."},
    {S_SVRUNAVAIL, "S_SVRUNAVAIL", "Server unavailable (i.e., doesn't exist)", "Сервер недоступен (не существует)."},
    {S_INSUFFNETRES, "S_INSUFFNETRES", "Insufficient network resources", "Недостаточно сетевых ресурсов."},
    {S_SESREJECT, "S_SESREJECT", "Session rejected by server", "Сервер отклонил сеанс."},
    {S_NINTERR, "S_NINTERR", "NCP internal error", "Внутренняя ошибка сетевой подсистемы."},
    {S_SESDISCON, "S_SESDISCON", "The session is disconnected",
     "Связь с сервером прервана.\nНеобходимо заново установить соединение!"},
    {S_NOMEMORY, "S_NOMEMORY", "client was unable to grant memory", "Клиенту не удалось выделить память."},

    // Data conversion errors. -4005 repeats the text of -4002.
    {S_DPLINTERR, "S_DPLINTERR", "Internal DPL Error", "Внутренняя ошибка преобразования данных."},
    {S_DPLTOOLARGE, "S_DPLTOOLARGE", "Data Too Large", "Данные слишком велики."},
    {S_DPLINTOVF, "S_DPLINTOVF", "Integer Overflow", "Переполнение целого числа."},
    {S_DPLFLTOVF, "S_DPLFLTOVF", "Float Overflow", "Переполнение числа float."},
    {S_DPLDBLOVF, "S_DPLDBLOVF", "Double Overflow", "Переполнение числа double."},
    {S_DPLINTUNDF, "S_DPLINTUNDF", "Integer Overflow", "Потеря значимости целого числа."},
    {S_DPLFLTUNDF, "S_DPLFLTUNDF", "Float Underflow", "Потеря значимости числа float."},
    {S_DPLDBLUNDF, "S_DPLDBLUNDF", "Double Underflow", "Потеря значимости числа double."},
    {S_DPLINVDTYPE, "S_DPLINVDTYPE", "Invalid Data Type", "Неверный тип данных."},

    // Call layer errors.
    {S_RPCINTERR, "S_RPCINTERR", "Internal RPC Error", "Внутренняя ошибка RPC."},
    {S_RPCINVFCN, "S_RPCINVFCN", "Invalid RPC Function", "Неверная функция RPC."},
    {S_RPCSESSDISC, "S_RPCSESSDISC", "RPC Session Disconnected", "Сеанс RPC прерван."},
    {S_RPCINVDATAITEM, "S_RPCINVDATAITEM", "Invalid Data Item in Parameter List",
     "Неверный элемент в списке параметров."},
    {S_RPCINVDATATYPE, "S_RPCINVDATATYPE", "Invalid Data Item type in Parameter List",
     "Неверный тип элемента в списке параметров."},
    {S_RPCPARMMISMATCH, "S_RPCPARMMISMATCH", "Parameter List Mismatch", "Список параметров не соответствует функции."},
    {S_RPCINVSESSID, "S_RPCINVSESSID", "Invalid RPC Session ID", "Неверный идентификатор сеанса RPC."},

    // Database repair errors.
    {S_DBRERROR, "S_DBRERROR", "DBREPAIR: Internal error", "Восстановление базы данных: внутренняя ошибка."},
    {S_DBRKEYERR, "S_DBRKEYERR", "DBREPAIR: Key error", "Восстановление базы данных: ошибка ключа."},
    {S_DBRNOREPORT, "S_DBRNOREPORT", "DBREPAIR: No report", "Восстановление базы данных: отчёт отсутствует."},
    {S_DBRBADDB, "S_DBRBADDB", "DBREPAIR: Bad database", "Восстановление базы данных: база данных повреждена."},
    {S_DBRSYNTAX, "S_DBRSYNTAX", "DBREPAIR: Syntax error", "Восстановление базы данных: синтаксическая ошибка."},

    // Database statistics errors.
    {S_DBSERROR, "S_DBSERROR", "DBSTAT: Internal error", "Статистика базы данных: внутренняя ошибка."},
    {S_DBSTIMEOUT, "S_DBSTIMEOUT", "DBSTAT: Timeout", "Статистика базы данных: истекло время ожидания."},
    {S_DBSNORESULT, "S_DBSNORESULT", "DBSTAT: No result", "Статистика базы данных: нет результата."},

    // Session errors.
    {S_SESSDISABLE, "S_SESSDISABLE", "Sess disable as admin", "Сеанс отключён администратором."},
    {S_SESSDISABLE_FALSE, "S_SESSDISABLE_FALSE", "Sess disable failed", "Не удалось отключить сеанс."},
    {S_DBNOTCONVERT, "S_DBNOTCONVERT", "Database not converted", "База данных не преобразована."},
    {S_CONVNOTSUPPORT, "S_CONVNOTSUPPORT", "Conversion not supported", "Преобразование не поддерживается."},
};

// The row count is pinned here, so adding or removing a status means changing both numbers in this
// assertion, or the build stops.
static_assert(std::size(kRows) == 236, "the status table has 236 rows");

// Runs only at compile time, through the static_assert below, and checks every row against the
// int16_t range. The exports take and return codes as int16_t, so a row with a wider code could
// never be matched by find() through them.
constexpr bool codesFitShort()
{
    for (const StatusRow& row : kRows) {
        // One out-of-range code is enough to fail the whole check.
        if (row.code < INT16_MIN || row.code > INT16_MAX)
            return false;
    }
    return true;
}
// Compilation stops here if codesFitShort finds any code outside INT16_MIN..INT16_MAX.
static_assert(codesFitShort(), "status codes travel as 16-bit values");

// Written by rm_errinfoEx when find() has no row for the code. That call still returns S_NOTFOUND,
// so callers can tell this text from a real message.
constexpr const char kNoMessage[] = "NO MESSAGE AVAILABLE";

// Appends to a zero-filled buffer of `size` bytes, never writing past
// size - 1 and never ending inside a UTF-8 sequence. Once a piece does not
// fit whole, nothing more is appended, so the result is always a prefix of
// the full message.
class BoundedWriter {
public:
    // limit_ reserves the last byte for the zero put there by the caller's memset; the writer
    // itself never writes a terminator. The size is converted before subtracting, so a size of 0
    // would wrap to a huge limit. The only caller builds a writer only when size > 0. With size 1,
    // limit_ is 0 and the buffer stays an empty string.
    BoundedWriter(char* buffer, int size) : buffer_(buffer), limit_(static_cast<size_t>(size) - 1) {}

    // Called once per piece in output order. An empty piece copies nothing and leaves full_ unset,
    // so it never cuts off later pieces.
    void append(const char* piece)
    {
        // Once full_ is set, every later piece is dropped, even a short one that would fit.
        if (full_)
            return;
        // Builds the view from a NUL-terminated piece, so piece must not be null. Every piece
        // given here is a table string or a literal.
        const std::string_view text(piece);
        // room cannot underflow as long as each copy stays within room, which keeps used_ <=
        // limit_.
        const size_t room = limit_ - used_;
        // The copy length comes from utf8PrefixLength for this piece and the bytes left. The
        // memcpy below relies on that length never being larger than room. For UTF-8 Cyrillic
        // text, where each letter takes two bytes, this is what keeps a cut from splitting a
        // letter.
        const size_t length = zvk::platform::utf8PrefixLength(text, room);
        // Setting full_ on a cut keeps the result a prefix of the full message. Example with size
        // 16 (limit 15) and "record not found", 16 bytes: at most 15 bytes are copied, full_ is
        // set, and " (", the symbol and ")" are then all skipped. Without full_, ")" could still
        // be appended after the cut text.
        if (length < text.size())
            full_ = true;
        // Copies without a terminator; the bytes after used_ are still zero from the caller's
        // memset.
        std::memcpy(buffer_ + used_, piece, length);
        // used_ is also the offset of the next piece.
        used_ += length;
    }

private:
    // Borrowed caller buffer; the writer does not own it and must not outlive it.
    char* buffer_;
    // Highest count of bytes that may be written, one less than the buffer size.
    size_t limit_;
    // Bytes written so far; never larger than limit_.
    size_t used_ = 0;
    // Set when a piece was cut short; from then on append() does nothing.
    bool full_ = false;
};

} // namespace

// Exposes the whole table in table order, including the repeated code, so anything iterating it
// sees both rows for that code.
std::span<const StatusRow> rows() { return kRows; }

// Linear scan of the static table; the first matching row wins. The pointer returned points into
// constant static data and stays valid for the life of the program. An unknown code gives nullptr.
const StatusRow* find(int code)
{
    for (const StatusRow& row : kRows) {
        // Compares the int argument with the row's code. Callers from the exports pass int16_t
        // values, which widen without change.
        if (row.code == code)
            return &row;
    }
    // Not found is reported only by the null pointer; callers turn it into S_NOTFOUND.
    return nullptr;
}

// Picks the language for a row; the pointer returned is the table's own string, not a copy.
const char* text(const StatusRow& row, bool localized)
{
    // An empty Russian text falls back to English. For example, S_INTERNALERR has "" as its
    // Russian text, so a localized request yields "Internal error client<->server". Only the first
    // byte is tested, so any non-empty Russian text is used as it stands.
    return (localized && row.russian[0] != '\0') ? row.russian : row.english;
}

} // namespace zvk::status

using zvk::status::StatusRow;

extern "C" {

// Writes "text (SYMBOL)" into the caller's buffer and returns S_OKAY for a known code. An unknown
// code gets "NO MESSAGE AVAILABLE" and S_NOTFOUND. Example: code S_NOTFOUND with localized 0 gives
// "record not found (S_NOTFOUND)". That is 16 + 2 + 10 + 1 = 29 bytes, so a size of 30 or more
// holds it whole. A smaller size gets a prefix cut as described for BoundedWriter. Any non-zero
// localized selects Russian when a Russian text exists.
ZVK_EXPORT int16_t ZKAPI rm_errinfoEx(int16_t code, char* buffer, int16_t size, int localized)
{
    // A size of 0 or less leaves no room even for the terminator: write
    // nothing. Only a buffer that would be written must be present.
    if (size > 0 && buffer == nullptr)
        return S_INVNULL;

    // The look-up happens whatever the size, so a caller can pass size 0 and a null buffer just to
    // learn whether a code is known from the return value.
    const StatusRow* row = zvk::status::find(code);
    // With size <= 0 the buffer is never touched, not even cleared.
    if (size > 0) {
        // Must come before any append: clearing all size bytes is what terminates whatever prefix
        // the writer leaves, including the byte at size - 1 that the writer never writes.
        std::memset(buffer, 0, static_cast<size_t>(size));
        // size is positive here, so the writer's limit is size - 1 with no wrap-around.
        zvk::status::BoundedWriter out(buffer, size);
        // A found row gets four pieces; if an early piece is cut, the rest are dropped, so the
        // symbol never appears without its text before it.
        if (row != nullptr) {
            // localized is reduced to a bool here, so any non-zero value means Russian.
            out.append(zvk::status::text(*row, localized != 0));
            // The separator and parentheses are separate pieces, so a cut can land between them,
            // for example leaving "record not found (" when the symbol does not fit whole.
            out.append(" (");
            out.append(row->symbol);
            out.append(")");
        } else {
            // Unknown codes get the fixed English text whatever localized says, also cut to fit
            // the buffer.
            out.append(zvk::status::kNoMessage);
        }
    }
    // The status reports only whether the code was found, never whether the text was cut; callers
    // that need the full text must size the buffer themselves.
    return row != nullptr ? S_OKAY : S_NOTFOUND;
}

// English-only form of rm_errinfoEx, with the same buffer rules and return values.
ZVK_EXPORT int16_t ZKAPI rm_errinfo(int16_t code, char* buffer, int16_t size)
{
    // Passing 0 forces the English text.
    return rm_errinfoEx(code, buffer, size, 0);
}

// Hands back a pointer to the table's own text, so there is no buffer or size to manage. The text
// has no "(SYMBOL)" suffix. The caller must not modify or free it, and it stays valid for the life
// of the program.
ZVK_EXPORT int16_t ZKAPI rm_errorinfo(int16_t code, const char** text, int localized)
{
    // Only the output pointer is checked; a null here returns before any look-up.
    if (text == nullptr)
        return S_INVNULL;
    // Same first-match look-up as rm_errinfoEx, so a repeated code always yields its first row's
    // text.
    const StatusRow* row = zvk::status::find(code);
    // On a miss *text is set to nullptr before returning S_NOTFOUND, so the caller never reads a
    // stale pointer left from an earlier call.
    if (row == nullptr) {
        *text = nullptr;
        return S_NOTFOUND;
    }
    *text = zvk::status::text(*row, localized != 0);
    // Reached only when a row was found and *text points at its English or Russian text.
    return S_OKAY;
}

} // extern "C"
