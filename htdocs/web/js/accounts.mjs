// Users as the administrative command "admin" exchanges them with the gateway. "Users: Enum"
// answers one header line per user, named by its position ("1" is always the administrator):
//   name,password,right1,right2,right3      (or name,"Пароль не установлен" when unreadable)
// and "Users:" with the count. "Users: Update" takes "Number" and one header per user, named
// 1, 2, ..., holding the written form name,password,right1,right2,right3; the gateway then
// replaces every ordinary account by the list (the administrator's file is only rewritten).
// The rights are sent with the control commands 5, 6 and 8 (0..255 each).

export const ADMINISTRATOR = 'administrator';
export const NO_PASSWORD_TEXT = 'Пароль не установлен';
const MAX_PASSWORD = 255;
// Each user travels as one request header line, and the gateway takes at most 100 lines per
// request (the browser's own lines included).
export const MAX_USERS = 80;
const MAX_NAME = 247; // "ket3" + name + ".pdt" within a file name of 255 bytes

/** The users of an Enum answer; `header(name)` gives a header's text (already decoded). */
export function parseUsers(header) {
    const count = Number(header('Users'));
    if (!Number.isInteger(count) || count < 1) throw new Error('ответ не содержит списка пользователей');
    const users = [];
    for (let i = 1; i <= count; i++) {
        const line = header(String(i));
        if (line === null) throw new Error(`в ответе нет пользователя № ${i}`);
        users.push(parseReadForm(line));
    }
    return users;
}

/** "name,password,r1,r2,r3" as read from the gateway. */
export function parseReadForm(line) {
    const comma = line.indexOf(',');
    const name = comma < 0 ? line : line.slice(0, comma);
    const rest = comma < 0 ? '' : line.slice(comma + 1);
    const fields = rest.split(',');
    const rights = fields.slice(1).map(Number);
    const readable =
        rest !== NO_PASSWORD_TEXT && fields.length === 4 && rights.every((r) => Number.isInteger(r) && r >= 0 && r <= 255);
    return readable
        ? { name, password: fields[0], rights, readable: true }
        : { name, password: '', rights: [0, 0, 0], readable: false };
}

/** The written form of a user for "Users: Update". */
export function writtenForm(user) {
    return [user.name, user.password, ...user.rights].join(',');
}

/** Why a user cannot be written, in the operator's words; null when it can. */
export function userProblem(user, canEncode) {
    const { name, password, rights } = user;
    if (!name) return 'Не указано имя пользователя';
    if (name === '.' || name === '..' || /[,/\\\x00-\x1f\x7f]/.test(name))
        return `Имя «${name}» недопустимо: нельзя использовать запятую, косую черту и управляющие символы`;
    if (!canEncode(name)) return `Имя «${name}» содержит символы вне кодировки Windows-1251`;
    if (name.length > MAX_NAME) return `Имя «${name}» слишком длинное`;
    if (!user.readable && !user.passwordChanged) return `У пользователя «${name}» не прочитан пароль: задайте новый`;
    if (password.includes(',')) return `Пароль пользователя «${name}» не может содержать запятую`;
    if (!canEncode(password)) return `Пароль пользователя «${name}» содержит символы вне кодировки Windows-1251`;
    if (password.length > MAX_PASSWORD) return `Пароль пользователя «${name}» длиннее ${MAX_PASSWORD} символов`;
    if (rights.length !== 3 || !rights.every((r) => Number.isInteger(r) && r >= 0 && r <= 255))
        return `Права пользователя «${name}» должны быть целыми числами от 0 до 255`;
    return null;
}

/** Why a whole list cannot be written; null when it can. */
export function listProblem(users, canEncode) {
    if (users.length > MAX_USERS) return `В одном списке может быть не более ${MAX_USERS} пользователей`;
    const seen = new Set();
    for (const user of users) {
        const problem = userProblem(user, canEncode);
        if (problem) return problem;
        if (seen.has(user.name)) return `Пользователь «${user.name}» указан дважды`;
        seen.add(user.name);
    }
    return null;
}
