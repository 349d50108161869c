<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ru_RU">
<context>
    <name>accountArea</name>
    <message>
        <source>вход не выполнен</source>
        <translation>not signed in</translation>
    </message>
    <message>
        <source>Аккаунт</source>
        <translation>Account</translation>
    </message>
    <message>
        <source>Войти в аккаунт</source>
        <translation>Sign in</translation>
    </message>
    <message>
        <source>Выйти</source>
        <translation>Sign out</translation>
    </message>
    <message>
        <source>Адресная книга</source>
        <translation>Address book</translation>
    </message>
    <message>
        <source>Вход: %1 · %2 (%3)</source>
        <translation>Signed in: %1 · %2 (%3)</translation>
    </message>
</context>
<context>
    <name>addressBook</name>
    <message>
        <source>Velmo — адресная книга</source>
        <translation>Velmo — address book</translation>
    </message>
    <message>
        <source>Добавить этот компьютер</source>
        <translation>Add this computer</translation>
    </message>
    <message>
        <source>Обновить</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>загрузка…</source>
        <translation>loading…</translation>
    </message>
    <message>
        <source>Состояние</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>ошибка: </source>
        <translation>error: </translation>
    </message>
    <message>
        <source>в команде пока нет компьютеров</source>
        <translation>no computers in the team yet</translation>
    </message>
    <message>
        <source>компьютеров: %1</source>
        <translation>computers: %1</translation>
    </message>
    <message>
        <source>(без группы)</source>
        <translation>(no group)</translation>
    </message>
    <message>
        <source>Нет идентичности устройства.</source>
        <translation>This device has no identity.</translation>
    </message>
    <message>
        <source>Добавить компьютер</source>
        <translation>Add a computer</translation>
    </message>
    <message>
        <source>Имя</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>например: офис</source>
        <translation>for example: office</translation>
    </message>
    <message>
        <source>Группа</source>
        <translation>Group</translation>
    </message>
    <message>
        <source>Добавить</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>consentDialog</name>
    <message>
        <source>Автоотказ через %1 с</source>
        <translation>Refused automatically in %1 s</translation>
    </message>
    <message>
        <source>Velmo — входящее подключение</source>
        <translation>Velmo — incoming connection</translation>
    </message>
    <message>
        <source>«%1» запрашивает подключение
к этому компьютеру</source>
        <translation>“%1” asks to connect
to this computer</translation>
    </message>
    <message>
        <source>Просмотр экрана</source>
        <translation>View the screen</translation>
    </message>
    <message>
        <source>Управление мышью и клавиатурой</source>
        <translation>Control the mouse and keyboard</translation>
    </message>
    <message>
        <source>Буфер обмена (текст/картинки)</source>
        <translation>Clipboard (text/pictures)</translation>
    </message>
    <message>
        <source>Передача файлов</source>
        <translation>File transfer</translation>
    </message>
    <message>
        <source>Автоотказ</source>
        <translation>Automatic refusal</translation>
    </message>
    <message>
        <source>Отклонить</source>
        <translation>Refuse</translation>
    </message>
    <message>
        <source>Разрешить</source>
        <translation>Allow</translation>
    </message>
</context>
<context>
    <name>dialogs</name>
    <message>
        <source>Ошибка</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>journal</name>
    <message>
        <source>%1с</source>
        <translation>%1s</translation>
    </message>
    <message>
        <source>%1м%2с</source>
        <translation>%1m%2s</translation>
    </message>
    <message>
        <source>%1ч%2м</source>
        <translation>%1h%2m</translation>
    </message>
    <message>
        <source>управление</source>
        <translation>control</translation>
    </message>
    <message>
        <source>буфер</source>
        <translation>clipboard</translation>
    </message>
    <message>
        <source>файлы</source>
        <translation>files</translation>
    </message>
    <message>
        <source>только просмотр</source>
        <translation>view only</translation>
    </message>
    <message>
        <source>Velmo — журнал сессий</source>
        <translation>Velmo — session journal</translation>
    </message>
    <message>
        <source>Журнал</source>
        <translation>Journal</translation>
    </message>
    <message>
        <source>Обновить</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>Очистить журнал</source>
        <translation>Clear the journal</translation>
    </message>
    <message>
        <source>Сессии</source>
        <translation>Sessions</translation>
    </message>
    <message>
        <source>Журнал пуст — здесь появятся входящие подключения.</source>
        <translation>The journal is empty — incoming connections will appear here.</translation>
    </message>
    <message>
        <source>Записей: %1 (свежие сверху)</source>
        <translation>Entries: %1 (newest first)</translation>
    </message>
    <message>
        <source>Журнал сессий</source>
        <translation>Session journal</translation>
    </message>
    <message>
        <source>Удалить все записи журнала?</source>
        <translation>Delete every entry of the journal?</translation>
    </message>
</context>
<context>
    <name>mainWindow</name>
    <message>
        <source>ID удалённой машины, напр. 123 456 789</source>
        <translation>remote computer’s ID, e.g. 123 456 789</translation>
    </message>
    <message>
        <source>ID страницы браузера, напр. 123 456 789</source>
        <translation>browser page’s ID, e.g. 123 456 789</translation>
    </message>
    <message>
        <source>Настройки  ▼</source>
        <translation>Settings  ▼</translation>
    </message>
    <message>
        <source>Настройки  ▲</source>
        <translation>Settings  ▲</translation>
    </message>
    <message>
        <source>Velmo — удалённый рабочий стол</source>
        <translation>Velmo — remote desktop</translation>
    </message>
    <message>
        <source>Ваш ID для входящих подключений</source>
        <translation>Your ID for incoming connections</translation>
    </message>
    <message>
        <source>получение ID…</source>
        <translation>getting an ID…</translation>
    </message>
    <message>
        <source>Ваш ID</source>
        <translation>Your ID</translation>
    </message>
    <message>
        <source>Копировать</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Подключиться к удалённой машине</source>
        <translation>Connect to a remote computer</translation>
    </message>
    <message>
        <source>Компьютер</source>
        <translation>Computer</translation>
    </message>
    <message>
        <source>Браузер</source>
        <translation>Browser</translation>
    </message>
    <message>
        <source>Куда подключаться</source>
        <translation>Connect to</translation>
    </message>
    <message>
        <source>пароль доступа (если задан на той стороне)</source>
        <translation>access password (if the other side set one)</translation>
    </message>
    <message>
        <source>Подключиться</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>запуск…</source>
        <translation>starting…</translation>
    </message>
    <message>
        <source>Состояние</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Журнал сессий</source>
        <translation>Session journal</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Запускать при входе в систему</source>
        <translation>Start when I sign in to the system</translation>
    </message>
    <message>
        <source>Сервер (фиксированный, изменить нельзя):</source>
        <translation>Server (fixed, cannot be changed):</translation>
    </message>
    <message>
        <source>Сервер</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>Имя этой машины:</source>
        <translation>This computer’s name:</translation>
    </message>
    <message>
        <source>Имя этой машины</source>
        <translation>This computer’s name</translation>
    </message>
    <message>
        <source>Доступ без подтверждения (по паролю)</source>
        <translation>Access without confirmation (by password)</translation>
    </message>
    <message>
        <source>Разрешать управление автоматически</source>
        <translation>Allow control automatically</translation>
    </message>
    <message>
        <source>Разрешать буфер обмена автоматически</source>
        <translation>Allow the clipboard automatically</translation>
    </message>
    <message>
        <source>Пароль доступа:</source>
        <translation>Access password:</translation>
    </message>
    <message>
        <source>новый пароль (пусто = оставить прежний)</source>
        <translation>new password (empty = keep the current one)</translation>
    </message>
    <message>
        <source>Сохранить</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Скопировано</source>
        <translation>Copied</translation>
    </message>
    <message>
        <source>Введите ID для подключения.</source>
        <translation>Enter an ID to connect to.</translation>
    </message>
    <message>
        <source>Сохранено. Имя и unattended применятся после перезапуска.</source>
        <translation>Saved. The name and unattended access take effect after a restart.</translation>
    </message>
</context>
<context>
    <name>messages</name>
    <message>
        <source>готов к подключениям</source>
        <translation>ready for connections</translation>
    </message>
    <message>
        <source>нет связи с сервером — повтор через 3 с</source>
        <translation>no connection to the server — retrying in 3 s</translation>
    </message>
    <message>
        <source>подключение отклонено</source>
        <translation>connection refused</translation>
    </message>
    <message>
        <source>ожидание P2P-соединения от «%1»…</source>
        <translation>waiting for the P2P connection from “%1”…</translation>
    </message>
    <message>
        <source>сессия с «%1» активна</source>
        <translation>session with “%1” active</translation>
    </message>
    <message>
        <source>сессия завершена: %1</source>
        <translation>session ended: %1</translation>
    </message>
    <message>
        <source>аноним</source>
        <translation>anonymous</translation>
    </message>
    <message>
        <source>приложение закрывается</source>
        <translation>the application is closing</translation>
    </message>
    <message>
        <source>ошибка установки соединения</source>
        <translation>connection set-up failed</translation>
    </message>
    <message>
        <source>вторая сторона прервала установку</source>
        <translation>the other side abandoned the set-up</translation>
    </message>
    <message>
        <source>соединение не восстановилось</source>
        <translation>the connection did not recover</translation>
    </message>
    <message>
        <source>соединение закрыто</source>
        <translation>connection closed</translation>
    </message>
    <message>
        <source>сессию завершила вторая сторона</source>
        <translation>the other side ended the session</translation>
    </message>
    <message>
        <source>завершена пользователем</source>
        <translation>ended by the user</translation>
    </message>
    <message>
        <source>зритель прислал больше данных, чем успевают обработать</source>
        <translation>the viewer sent more data than can be handled</translation>
    </message>
    <message>
        <source>хост занят другой сессией</source>
        <translation>the host is busy with another session</translation>
    </message>
    <message>
        <source>хост отклонил подключение</source>
        <translation>the host refused the connection</translation>
    </message>
    <message>
        <source>хост с таким ID не в сети</source>
        <translation>no host with this ID is online</translation>
    </message>
    <message>
        <source>отменено</source>
        <translation>cancelled</translation>
    </message>
    <message>
        <source>сервер недоступен</source>
        <translation>server unreachable</translation>
    </message>
    <message>
        <source>сервер</source>
        <translation>server</translation>
    </message>
    <message>
        <source>связь с сервером потеряна</source>
        <translation>connection to the server lost</translation>
    </message>
    <message>
        <source>истекло время ожидания ответа хоста</source>
        <translation>the host did not answer in time</translation>
    </message>
    <message>
        <source>хост отключился</source>
        <translation>the host disconnected</translation>
    </message>
    <message>
        <source>не удалось установить P2P-соединение за 30 с</source>
        <translation>could not establish a P2P connection within 30 s</translation>
    </message>
    <message>
        <source>закрыто пользователем</source>
        <translation>closed by the user</translation>
    </message>
    <message>
        <source>таймаут установки P2P</source>
        <translation>P2P set-up timed out</translation>
    </message>
    <message>
        <source>хост завершил сессию</source>
        <translation>the host ended the session</translation>
    </message>
    <message>
        <source>экран хоста слишком велик</source>
        <translation>the host’s screen is too large</translation>
    </message>
    <message>
        <source>хост прислал больше данных, чем успевают обработать</source>
        <translation>the host sent more data than can be handled</translation>
    </message>
    <message>
        <source>хост не подтвердил, что это компьютер с этим ID</source>
        <translation>the host did not prove it is the computer with this ID</translation>
    </message>
    <message>
        <source>право на передачу файлов не выдано</source>
        <translation>file transfer is not permitted</translation>
    </message>
    <message>
        <source>канал файлов не готов</source>
        <translation>the file channel is not ready</translation>
    </message>
    <message>
        <source>передача уже идёт</source>
        <translation>a transfer is already running</translation>
    </message>
    <message>
        <source>передача прервана</source>
        <translation>transfer interrupted</translation>
    </message>
    <message>
        <source>операция отменена</source>
        <translation>operation cancelled</translation>
    </message>
    <message>
        <source>не удалось открыть браузер</source>
        <translation>could not open the browser</translation>
    </message>
    <message>
        <source>истекло время ожидания входа</source>
        <translation>signing in took too long</translation>
    </message>
    <message>
        <source>вход отклонён</source>
        <translation>sign-in refused</translation>
    </message>
    <message>
        <source>нет сохранённого входа</source>
        <translation>no saved sign-in</translation>
    </message>
</context>
<context>
    <name>notify</name>
    <message>
        <source>Не удалось принять файл: %1</source>
        <translation>Could not receive the file: %1</translation>
    </message>
    <message>
        <source>Velmo — файл получен</source>
        <translation>Velmo — file received</translation>
    </message>
</context>
<context>
    <name>openViewer</name>
    <message>
        <source>Подключение к %1</source>
        <translation>Connecting to %1</translation>
    </message>
    <message>
        <source>Запрос к браузеру отправлен. Ожидание подтверждения (до 60 с)…</source>
        <translation>Request sent to the browser. Waiting for confirmation (up to 60 s)…</translation>
    </message>
    <message>
        <source>Запрос к компьютеру отправлен. Ожидание подтверждения (до 60 с)…</source>
        <translation>Request sent to the computer. Waiting for confirmation (up to 60 s)…</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>remoteWindow</name>
    <message>
        <source>Удалённый экран</source>
        <translation>Remote screen</translation>
    </message>
    <message>
        <source>Монитор %1 (%2×%3) — осн.</source>
        <translation>Monitor %1 (%2×%3) — main</translation>
    </message>
    <message>
        <source>Монитор %1 (%2×%3)</source>
        <translation>Monitor %1 (%2×%3)</translation>
    </message>
    <message>
        <source>подключение…</source>
        <translation>connecting…</translation>
    </message>
    <message>
        <source>Режим</source>
        <translation>Mode</translation>
    </message>
    <message>
        <source>Монитор</source>
        <translation>Monitor</translation>
    </message>
    <message>
        <source>Качество изображения</source>
        <translation>Picture quality</translation>
    </message>
    <message>
        <source>Пиксель в пиксель, с прокруткой; отжать — вписать в окно</source>
        <translation>Pixel for pixel, with scrolling; release to fit the window</translation>
    </message>
    <message>
        <source>Масштаб 1:1</source>
        <translation>Scale 1:1</translation>
    </message>
    <message>
        <source>Связь</source>
        <translation>Link</translation>
    </message>
    <message>
        <source>Спецклавиши ▾</source>
        <translation>Special keys ▾</translation>
    </message>
    <message>
        <source>Файлы из буфера…</source>
        <translation>Files from clipboard…</translation>
    </message>
    <message>
        <source>Отправить файл…</source>
        <translation>Send a file…</translation>
    </message>
    <message>
        <source>Отключиться</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>Браузер: управление</source>
        <translation>Browser: control</translation>
    </message>
    <message>
        <source>Браузер: просмотр</source>
        <translation>Browser: view</translation>
    </message>
    <message>
        <source>Режим: управление</source>
        <translation>Mode: control</translation>
    </message>
    <message>
        <source>Режим: только просмотр</source>
        <translation>Mode: view only</translation>
    </message>
    <message>
        <source>%1 · %2 мс</source>
        <translation>%1 · %2 ms</translation>
    </message>
    <message>
        <source>переподключение…</source>
        <translation>reconnecting…</translation>
    </message>
    <message>
        <source>Спецклавиши</source>
        <translation>Special keys</translation>
    </message>
    <message>
        <source>Win (Пуск)</source>
        <translation>Win (Start)</translation>
    </message>
    <message>
        <source>Win + D (свернуть всё)</source>
        <translation>Win + D (show the desktop)</translation>
    </message>
    <message>
        <source>Win + E (Проводник)</source>
        <translation>Win + E (File Explorer)</translation>
    </message>
    <message>
        <source>Сессия завершена: %1.</source>
        <translation>Session ended: %1.</translation>
    </message>
    <message>
        <source>Переподключиться</source>
        <translation>Reconnect</translation>
    </message>
    <message>
        <source>Качество: авто</source>
        <translation>Quality: auto</translation>
    </message>
    <message>
        <source>Качество: высокое</source>
        <translation>Quality: high</translation>
    </message>
    <message>
        <source>Качество: среднее</source>
        <translation>Quality: medium</translation>
    </message>
    <message>
        <source>Качество: низкое</source>
        <translation>Quality: low</translation>
    </message>
    <message>
        <source>Качество: эконом ½</source>
        <translation>Quality: economy ½</translation>
    </message>
</context>
<context>
    <name>sendFiles</name>
    <message>
        <source>Отправка файлов из буфера</source>
        <translation>Sending files from the clipboard</translation>
    </message>
    <message>
        <source>Отправка файла</source>
        <translation>Sending a file</translation>
    </message>
    <message>
        <source>Файлы из буфера отправлены.</source>
        <translation>The files from the clipboard were sent.</translation>
    </message>
    <message>
        <source>Файл отправлен.</source>
        <translation>The file was sent.</translation>
    </message>
    <message>
        <source>В буфере обмена нет файлов. Скопируйте их в Проводнике (Ctrl+C) и повторите.</source>
        <translation>There are no files on the clipboard. Copy them in the file manager (Ctrl+C) and try again.</translation>
    </message>
    <message>
        <source>Отправить файл</source>
        <translation>Send a file</translation>
    </message>
    <message>
        <source>КБ</source>
        <translation>KB</translation>
    </message>
    <message>
        <source>МБ</source>
        <translation>MB</translation>
    </message>
    <message>
        <source>ГБ</source>
        <translation>GB</translation>
    </message>
    <message>
        <source>ТБ</source>
        <translation>TB</translation>
    </message>
    <message>
        <source>%1 Б</source>
        <translation>%1 B</translation>
    </message>
    <message>
        <source>%1 из %2</source>
        <translation>%1 of %2</translation>
    </message>
    <message>
        <source>%1/с</source>
        <translation>%1/s</translation>
    </message>
    <message>
        <source>осталось %1</source>
        <translation>%1 left</translation>
    </message>
    <message>
        <source>Файл</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Ход отправки</source>
        <translation>Sending progress</translation>
    </message>
    <message>
        <source>Отправлено</source>
        <translation>Sent</translation>
    </message>
    <message>
        <source>Скрыть</source>
        <translation>Hide</translation>
    </message>
    <message>
        <source>Отменить</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>sessionToolbar</name>
    <message>
        <source>Velmo — активная сессия</source>
        <translation>Velmo — active session</translation>
    </message>
    <message>
        <source>Подключён: «%1»</source>
        <translation>Connected: “%1”</translation>
    </message>
    <message>
        <source>соединение…</source>
        <translation>connecting…</translation>
    </message>
    <message>
        <source>Соединение</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>Разрешено управление</source>
        <translation>Control allowed</translation>
    </message>
    <message>
        <source>Буфер обмена</source>
        <translation>Clipboard</translation>
    </message>
    <message>
        <source>Передача файлов</source>
        <translation>File transfer</translation>
    </message>
    <message>
        <source>Отправить файл…</source>
        <translation>Send a file…</translation>
    </message>
    <message>
        <source>Файлы из буфера…</source>
        <translation>Files from clipboard…</translation>
    </message>
    <message>
        <source>Завершить сессию</source>
        <translation>End the session</translation>
    </message>
    <message>
        <source>переподключение…</source>
        <translation>reconnecting…</translation>
    </message>
    <message>
        <source>соединение: Relay (через TURN)</source>
        <translation>connection: Relay (through TURN)</translation>
    </message>
    <message>
        <source>соединение: P2P (напрямую)</source>
        <translation>connection: P2P (direct)</translation>
    </message>
</context>
<context>
    <name>settings</name>
    <message>
        <source>Задайте пароль для unattended-доступа.</source>
        <translation>Set a password for unattended access.</translation>
    </message>
</context>
</TS>
