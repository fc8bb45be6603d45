#!/usr/bin/env python3
"""Generate the 60 bundled sample workbooks (samples/DB_<Table>.xlsx).

Regenerate with:

    python3 tools/gen_samples.py            # writes samples/ next to tools/
    python3 tools/gen_samples.py --out DIR  # writes DIR/DB_<Table>.xlsx

Needs the Debian package python3-xlsxwriter (apt-get install -y python3-xlsxwriter).

Every workbook holds one worksheet named after its table: row 1 holds the field
names (or a note header such as "备注" for columns the converter never reads),
row 2 a short Chinese description of each column, then the data rows.

Cells are written the way the converter expects to read them back:
  * integer fields: numeric cells holding Python ints; 64-bit values too large
    to survive a double (|v| >= 2**53) are stored as text so their digits stay
    exact;
  * texts, "|" lists and "k,v;k,v" maps: shared strings.

The output is deterministic: fixed random seeds, a fixed creation date and the
fixed zip timestamps of xlsxwriter, so two runs give byte-identical files.
"""

import argparse
import collections
import datetime
import os
import random
import sys

try:
    import xlsxwriter
except ImportError:  # a non-Debian python3 first in PATH: use the Debian module
    sys.path.append('/usr/lib/python3/dist-packages')
    import xlsxwriter

SEED = 20260101
CREATED = datetime.datetime(2026, 1, 1, 0, 0, 0)
EXACT_LIMIT = 2 ** 53
INT32_MIN, INT32_MAX = -2 ** 31, 2 ** 31 - 1
INT64_MIN, INT64_MAX = -2 ** 63, 2 ** 63 - 1

# Column kinds: the field type that reads the column, or 'note' for a column
# that no field reads (designer notes).
KINDS = {'i32', 'i64', 'str', 'li32', 'li64', 'lstr', 'map', 'note'}

Col = collections.namedtuple('Col', 'header kind desc gen')
Table = collections.namedtuple('Table', 'name rows cols')


def C(header, kind, desc, gen):
    assert kind in KINDS, kind
    return Col(header, kind, desc, gen)


def NOTE(header, desc, gen):
    return Col(header, 'note', desc, gen)


# ---------------------------------------------------------------------------
# Value helpers. A generator is either a constant or a callable taking
# (i, row, rng): the 0-based data-row index, the dict of values already made
# for this row (by header), and the table's random generator.
# ---------------------------------------------------------------------------

def seq(start=1, step=1):
    return lambda i, r, g: start + i * step


def cyc(values):
    return lambda i, r, g: values[i % len(values)]


def rnd(lo, hi, step=1):
    return lambda i, r, g: g.randrange(lo, hi + 1, step)


def choice(values):
    return lambda i, r, g: g.choice(values)


def ints(g, n, lo, hi, step=1):
    return [g.randrange(lo, hi + 1, step) for _ in range(n)]


def weights(g, n, lo=10, hi=1000):
    return ints(g, n, lo, hi, 10)


# ---------------------------------------------------------------------------
# Shared game vocabulary
# ---------------------------------------------------------------------------

GAMES = {
    101: '斗地主', 102: '炸金花', 103: '抢庄牛牛', 104: '德州扑克', 105: '十三水',
    106: '血战麻将', 201: '欢乐捕鱼', 202: '深海捕鱼', 301: '水果拉霸',
    302: '财神拉霸', 303: '龙珠拉霸', 304: '宝石消除', 401: '龙虎斗',
    402: '百家乐', 403: '飞禽走兽', 404: '黑白对决', 501: '中国象棋', 502: '五子棋',
}

ITEMS = [  # (id, name, description)
    (10001, '金币', '游戏内通用货币，可用于各类玩法'),
    (10002, '钻石', '珍贵货币，可在商城兑换道具'),
    (10003, '房卡', '创建好友房时消耗'),
    (10004, '话费券', '集满可兑换手机话费'),
    (10005, '经验药水', '使用后立即获得500点经验'),
    (20001, '冰冻卡', '捕鱼场中使用，冰冻全屏鱼儿5秒'),
    (20002, '锁定卡', '捕鱼场中使用，自动锁定目标鱼'),
    (20003, '狂暴卡', '捕鱼场中使用，炮弹威力翻倍'),
    (20004, '召唤卡', '捕鱼场中使用，召唤一条大鱼'),
    (20005, '分身卡', '捕鱼场中使用，同时发射三发炮弹'),
    (30001, '大喇叭', '向全服玩家发送一条消息'),
    (30002, '改名卡', '修改一次角色昵称'),
    (30003, '记牌器', '斗地主中显示剩余手牌，有效期1天'),
    (30004, '超级加倍卡', '牌局中使用，结算倍数翻倍'),
    (40001, '周卡', '连续7天每日领取金币'),
    (40002, '月卡', '连续30天每日领取金币与钻石'),
    (40003, 'VIP体验卡', '体验VIP3特权24小时'),
    (50001, '青铜宝箱', '开启后随机获得金币或道具'),
    (50002, '白银宝箱', '开启后随机获得钻石或道具'),
    (50003, '黄金宝箱', '开启后必得稀有道具'),
    (50004, '鲜花', '互动道具，送给牌友表达好感'),
    (50005, '鸡蛋', '互动道具，扔给牌友表示不满'),
]
COMMON_ITEM_IDS = [10001, 10002, 10004, 20001, 20002, 20003, 30001, 30003, 50001]

CITIES = ['北京', '上海', '广州', '深圳', '杭州', '成都', '重庆', '武汉', '西安', '南京',
          '天津', '苏州', '长沙', '郑州', '沈阳', '青岛', '宁波', '东莞', '无锡', '厦门',
          '福州', '济南', '合肥', '昆明', '哈尔滨', '南宁', '贵阳', '兰州', '太原', '海口']

SURNAMES = ('王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田'
            '董袁潘于蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白'
            '邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤')
COMPOUND_SURNAMES = ['欧阳', '司马', '上官', '诸葛', '东方', '慕容', '令狐', '皇甫']
BOY_CHARS = ('伟强磊军洋勇杰涛明超浩宇轩博文辉鹏飞俊峰龙晨阳建志刚斌凯晓东子天一思'
             '嘉泽睿航铭哲瑞昊然逸凡宏毅坤鑫诚豪远华康林海松宁')
GIRL_CHARS = ('芳娜敏静丽艳娟霞婷雪琳慧颖萱怡佳欣悦涵雨梦诗晴瑶璐倩薇月妍彤蕾菲琪'
              '岚晶露洁秀玲燕婉茜楠蓉若汐可馨依宁')


def make_names(g, chars, count):
    seen, names = set(), []
    while len(names) < count:
        if g.random() < 0.06:
            surname = g.choice(COMPOUND_SURNAMES)
        else:
            surname = g.choice(SURNAMES)
        given = ''.join(g.choice(chars) for _ in range(1 if g.random() < 0.3 else 2))
        name = surname + given
        if name not in seen:
            seen.add(name)
            names.append(name)
    return names


_NAME_CACHE = {}


def name_list(key, chars, count):
    if key not in _NAME_CACHE:
        _NAME_CACHE[key] = make_names(random.Random('%d:names:%s' % (SEED, key)), chars, count)
    return _NAME_CACHE[key]


def name_gen(key, chars, count):
    return lambda i, r, g: name_list(key, chars, count)[i]


SENSITIVE_WORDS = [
    '外挂', '刷金币', '代充', '私服', '加微信', '加QQ', '免费送钻', '低价出售', '辅助脚本',
    '自动挂机', '透视', '作弊器', '代练', '刷分', '返利', '兼职刷单', '加群', '推广链接',
    '领红包', '充值返现', '倒卖账号', '账号交易', '游戏币回收', '高价回收', '线下交易',
    '私下交易', '钓鱼网站', '盗号', '木马', '病毒链接', '客服微信', '假冒客服', '冒充管理员',
    '内部号', '测试号', '漏洞', '无限金币', '破解版', '修改器', '加速器', '变速齿轮', '多开器',
    '挂机脚本', '威信', '薇信', 'V信', 'QQ群', '扣扣', '企鹅号', '网址', '点击链接', '扫码',
    '二维码', '返现', '代理招募', '招代理', '日赚', '月入过万', '稳赚', '包赢', '必中', '内幕',
    '上分', '下分', '银商', '收金', '卖金', '金币交易', '钻石交易', '转账', '付款码', '收款码',
    '刷榜', '刷单', '代打', '小号批发', '炸服', '卡bug', '免费领取', '限时福利', '中奖通知',
    '恭喜中奖', '私人客服', '充值优惠', '低价代充', '百分百中奖', '送皮肤', '秒到账',
    'spam', 'cheat', 'hack', 'hacker', 'aimbot', 'wallhack', 'speedhack', 'free coins',
    'gold seller', 'cheap gold', 'click here', 'wechat', 'vx', 'qq', 'www.', '.com', 'http',
    'bot farm', 'exploit', 'dupe', 'rmt', 'boosting',
]

# ---------------------------------------------------------------------------
# Table definitions, in catalogue order. Columns are listed in letter order
# starting at column A.
# ---------------------------------------------------------------------------

TABLES = []


def table(name, rows, cols):
    TABLES.append(Table(name, rows, cols))


# 1 DB_ActSign ---------------------------------------------------------------
table('DB_ActSign', 14, [
    C('Id', 'i32', '编号', seq()),
    C('Type', 'i32', '签到类型(1每日 2累计)', lambda i, r, g: 1 if i < 7 else 2),
    C('Name', 'i32', '第几天', lambda i, r, g: i % 7 + 1 if i < 7 else (i - 6) * 5),
    C('Item_Id', 'i32', '奖励道具ID', lambda i, r, g: [10001, 10001, 20001, 10001, 20002, 10002, 50001][i % 7]),
    C('Grade', 'i32', '奖励档次', lambda i, r, g: 1 + (i % 7) // 3),
])

# 2 DB_Activity1 -------------------------------------------------------------
ACT1_TITLES = ['幸运转盘·青铜', '幸运转盘·白银', '幸运转盘·黄金', '幸运转盘·钻石',
               '新春砸金蛋', '元宵猜灯谜', '周末充值返利', '每日登录抽奖',
               '捕鱼狂欢夜', '牌王争霸赛', '拉霸连线奖', '好友邀请礼']
table('DB_Activity1', 12, [
    C('Id', 'i32', '编号', seq()),
    C('Parameter', 'i32', '活动参数', lambda i, r, g: (i % 4 + 1) * 100),
    C('Turn', 'i32', '轮次', lambda i, r, g: i // 4 + 1),
    C('Title', 'str', '活动标题', cyc(ACT1_TITLES)),
    C('Costype', 'i32', '消耗类型(1金币 2钻石)', lambda i, r, g: 1 + i % 2),
    C('Costp', 'i32', '消耗道具ID', lambda i, r, g: 10001 if i % 2 == 0 else 10002),
    C('Cost', 'i32', '消耗数量', lambda i, r, g: (10000 if i % 2 == 0 else 20) * (i % 4 + 1)),
    C('Typee', 'i32', '奖励类型', rnd(1, 3)),
    C('Propid', 'i32', '奖励道具ID', choice(COMMON_ITEM_IDS)),
    C('Value', 'i32', '奖励数量', rnd(1, 50, 1)),
    C('Getype', 'i32', '领取方式(0自动 1手动)', cyc([0, 1, 1])),
])

# 3 DB_AnimalColor -----------------------------------------------------------
ANIMALS = ['狮子', '熊猫', '猴子', '兔子', '燕子', '鸽子', '孔雀', '老鹰', '金鲨', '银鲨']
table('DB_AnimalColor', 10, [
    C('Id', 'i32', '编号', seq()),
    C('Desc', 'str', '动物(红|绿|黄概率)', lambda i, r, g: ANIMALS[i] + '，三色出现概率'),
    C('ColorChance', 'li32', '红|绿|黄 万分比', lambda i, r, g: (
        lambda a, b: [a, b, 10000 - a - b])(g.randrange(2000, 4001, 100), g.randrange(2000, 4001, 100))),
])

# 4 DB_ArtilleryRate ---------------------------------------------------------
SHELLS = [1, 2, 5, 10, 20, 30, 50, 80, 100, 200, 300, 500, 800, 1000, 2000]
table('DB_ArtilleryRate', 15, [
    C('Id', 'i32', '编号', seq()),
    C('Shell', 'i32', '炮弹倍率', cyc(SHELLS)),
    C('Level', 'i32', '解锁等级', lambda i, r, g: 1 + i * 3),
    C('Desc', 'str', '描述', lambda i, r, g: '%d倍炮，%d级解锁' % (SHELLS[i], 1 + i * 3)),
])

# 5 DB_ArtillerySkin ---------------------------------------------------------
SKINS = [('青铜炮', '新手默认炮台', 0), ('白银炮', '商城购买', 0), ('黄金炮', '商城购买', 0),
         ('烈焰炮', 'VIP3解锁', 3), ('寒冰炮', 'VIP4解锁', 4), ('雷霆炮', '活动获得', 0),
         ('龙炎炮', 'VIP6解锁', 6), ('星耀炮', '排行榜奖励', 0), ('幻影炮', '限时礼包', 0)]
table('DB_ArtillerySkin', len(SKINS), [
    C('Id', 'i32', '编号', seq()),
    C('Name', 'str', '炮台名称', lambda i, r, g: SKINS[i][0]),
    C('CannonId', 'i32', '炮台ID', seq(1001)),
    C('Type', 'i32', '类型(1永久 2限时)', lambda i, r, g: 2 if i in (5, 8) else 1),
    C('ExprieTime', 'i32', '有效期(小时,0永久)', lambda i, r, g: 168 if r['Type'] == 2 else 0),
    C('Show', 'i32', '是否展示', lambda i, r, g: 0 if i == 8 else 1),
    C('Order', 'i32', '排序', seq(10, 10)),
    C('NameIcon', 'str', '名字图标', lambda i, r, g: 'ui/cannon/name_%02d.png' % (i + 1)),
    C('PicIcon', 'str', '炮台图标', lambda i, r, g: 'ui/cannon/pic_%02d.png' % (i + 1)),
    C('BaseIcon', 'str', '底座图标', lambda i, r, g: 'ui/cannon/base_%02d.png' % (i + 1)),
    C('ShellIcon', 'str', '子弹图标', lambda i, r, g: 'ui/cannon/shell_%02d.png' % (i + 1)),
    C('NetIcon', 'str', '渔网图标', lambda i, r, g: 'ui/cannon/net_%02d.png' % (i + 1)),
    C('Vip', 'li32', 'VIP等级要求', lambda i, r, g: [SKINS[i][2]] if SKINS[i][2] else ([0] if i else None)),
    C('Gold', 'i32', '金币价格', lambda i, r, g: [0, 500000, 2000000, 0, 0, 0, 0, 0, 1000000][i]),
    C('Diamond', 'i32', '钻石价格', lambda i, r, g: [0, 0, 200, 0, 0, 300, 0, 0, 98][i]),
    C('Income', 'i32', '收益加成(万分比)', lambda i, r, g: i * 50),
    C('Speed', 'i32', '射速加成(万分比)', lambda i, r, g: i * 30),
    C('Caught', 'i32', '捕获加成(万分比)', lambda i, r, g: i * 20),
    C('Introduce', 'i32', '介绍文本ID', seq(5001)),
    C('Source', 'str', '获取途径', lambda i, r, g: SKINS[i][1]),
])

# 6 DB_BlackWhite ------------------------------------------------------------
table('DB_BlackWhite', 6, [
    C('Id', 'i32', '编号', seq()),
    NOTE('备注', '策划备注(程序不读)', cyc(['新手场赔率', '初级场赔率', '中级场赔率',
                                     '高级场赔率', '节日活动临时赔率', '备用'])),
    C('BlackOdds', 'li32', '黑方赔率(百分比)', lambda i, r, g: [195, 190 - i * 2, 1200 + i * 100]),
    C('WhiteOdds', 'li32', '白方赔率(百分比)', lambda i, r, g: [195, 190 - i * 2, 1200 + i * 100]),
])

# 7, 8 DB_CardsJD / DB_CardsYuLe -------------------------------------------
SUITS = '♠♥♣♦'
RANKS = ['A', '2', '3', '4', '5', '6', '7', '8', '9', '10', 'J', 'Q', 'K']


def hand(g, n):
    deck = [s + k for s in SUITS for k in RANKS]
    return ','.join(g.sample(deck, n))


def cards_cols():
    cols = [C('Id', 'i32', '编号', seq())]
    for k in range(1, 5):
        cols += [
            C('Card%d' % k, 'str', '第%d手牌' % k, lambda i, r, g: hand(g, 3)),
            C('Card%dScore' % k, 'i32', '第%d手牌分值' % k, rnd(10, 300, 5)),
            C('Card%dHandNum' % k, 'i32', '第%d手牌型' % k, rnd(1, 6)),
            C('Change%dCards' % k, 'str', '第%d手换牌' % k,
              lambda i, r, g: hand(g, 1 + g.randrange(2)) if g.random() < 0.8 else None),
        ]
    return cols


table('DB_CardsJD', 12, cards_cols())
table('DB_CardsYuLe', 12, cards_cols())

# 9 DB_ChessBilledRules -----------------------------------------------------
table('DB_ChessBilledRules', 6, [
    C('Id', 'i32', '编号', seq()),
    C('TypeId', 'i32', '结算类型', seq()),
    C('WinScore', 'i32', '胜利得分', lambda i, r, g: 20 + i * 5),
    C('LoseScore', 'i32', '失败扣分', lambda i, r, g: -(15 + i * 5)),
    C('DrawScore', 'i32', '和棋得分', cyc([0, 0, 2, 2, 5, 5])),
    C('WinTimes', 'i32', '连胜次数', lambda i, r, g: i + 2),
    C('OtherScore', 'i32', '连胜额外得分', lambda i, r, g: (i + 1) * 3),
])

# 10 DB_ChessMatchRules -----------------------------------------------------
table('DB_ChessMatchRules', 8, [
    C('Id', 'i32', '编号', seq()),
    C('ScoreMin', 'i32', '积分下限', lambda i, r, g: i * 200),
    C('ScoreMax', 'i32', '积分上限', lambda i, r, g: (i + 1) * 200 - 1 if i < 7 else 99999),
    C('MatchScoreMin', 'i32', '匹配分下限', lambda i, r, g: max(0, i * 200 - 100)),
    C('MatchScoreMax', 'i32', '匹配分上限', lambda i, r, g: (i + 1) * 200 + 100),
    C('MatchScoreLowStep', 'li32', '向下扩展步长', lambda i, r, g: [10, 20, 30, 50] if i else None),
    C('MatchScoreHightStep', 'li32', '向上扩展步长', lambda i, r, g: [10, 20, 40, 80][: 2 + i % 3]),
])

# 11 DB_ChessRank -----------------------------------------------------------
CHESS_RANKS = ['棋童', '棋士', '棋手', '棋师', '大棋师', '棋王', '特级大师', '棋圣', '棋神', '传奇棋神']
table('DB_ChessRank', len(CHESS_RANKS), [
    C('Id', 'i32', '编号', seq()),
    C('Score', 'i32', '所需积分', lambda i, r, g: i * i * 100),
    C('Name', 'str', '段位名称', cyc(CHESS_RANKS)),
])

# 12 DB_ClientVer ------------------------------------------------------------
PACKAGES = ['official', 'huawei', 'xiaomi', 'oppo', 'vivo', 'appstore', 'tencent']
table('DB_ClientVer', len(PACKAGES), [
    C('Id', 'i32', '编号', seq()),
    C('PackageFlag', 'str', '渠道包标识', cyc(PACKAGES)),
    C('PackVers', 'str', '整包版本', lambda i, r, g: '3.%d.%d' % (2 + i % 2, g.randrange(10))),
    C('GameVers', 'str', '热更版本', lambda i, r, g: '%s.%d' % (r['PackVers'], g.randrange(100, 999))),
])

# 13 DB_CrashSearch ----------------------------------------------------------
table('DB_CrashSearch', 5, [
    C('Id', 'i32', '编号', seq()),
    C('Time', 'i32', '搜寻时长(秒)', cyc([30, 60, 120, 300, 600])),
    C('Price', 'i32', '价格(钻石)', cyc([5, 10, 18, 40, 75])),
])

# 14 DB_Createroom -----------------------------------------------------------
CREATE_GAMES = [101, 101, 102, 102, 103, 103, 104, 105, 106, 106]
table('DB_Createroom', len(CREATE_GAMES), [
    C('Id', 'i32', '编号', seq()),
    C('GameId', 'i32', '游戏ID', cyc(CREATE_GAMES)),
    C('GameSite', 'i32', '场次', lambda i, r, g: 1 + (i % 2 if CREATE_GAMES[i] != 104 else 0)),
    C('GoldRange', 'li32', '入场金币范围', lambda i, r, g: [r['GameSite'] * 5000, r['GameSite'] * 500000]),
    C('BetRange', 'li32', '可选底注', lambda i, r, g: [s * r['GameSite'] for s in (10, 20, 50, 100)]),
])

# 15 DB_Fish -----------------------------------------------------------------
FISH = [  # (name, english, min gold, max gold, boss)
    ('小丑鱼', 'Clownfish', 2, 2, 0), ('蓝吊鱼', 'Blue Tang', 3, 3, 0),
    ('灯笼鱼', 'Lanternfish', 4, 4, 0), ('蝴蝶鱼', 'Butterflyfish', 5, 5, 0),
    ('河豚', 'Pufferfish', 6, 6, 0), ('神仙鱼', 'Angelfish', 8, 8, 0),
    ('海马', 'Seahorse', 10, 10, 0), ('乌贼', 'Squid', 12, 12, 0),
    ('海龟', 'Sea Turtle', 15, 15, 0), ('剑鱼', 'Swordfish', 20, 20, 0),
    ('魔鬼鱼', 'Manta Ray', 25, 25, 0), ('银鲨', 'Silver Shark', 30, 40, 0),
    ('金鲨', 'Golden Shark', 40, 60, 0), ('巨型章鱼', 'Giant Octopus', 60, 80, 0),
    ('美人鱼', 'Mermaid', 80, 100, 0), ('黄金蟹', 'Golden Crab', 100, 150, 1),
    ('深海巨鲸', 'Deep Whale', 150, 200, 1), ('金龙', 'Golden Dragon', 200, 300, 1),
    ('海王', 'Sea King', 300, 500, 1), ('炸弹鱼', 'Bomb Fish', 0, 0, 0),
    ('一网打尽', 'Catch All', 0, 0, 0), ('同类炸弹', 'Same Kind Bomb', 0, 0, 0),
]
table('DB_Fish', len(FISH), [
    C('Id', 'i32', '鱼ID', seq(101)),
    C('Name', 'str', '名称', lambda i, r, g: FISH[i][0]),
    C('NameE', 'str', '英文名', lambda i, r, g: FISH[i][1]),
    C('Gold', 'li32', '倍数(最小|最大)', lambda i, r, g: (
        None if FISH[i][2] == 0 else [FISH[i][2]] if FISH[i][2] == FISH[i][3] else [FISH[i][2], FISH[i][3]])),
    C('Icon', 'str', '图鉴图标', lambda i, r, g: 'fish/icon/fish_%03d.png' % (101 + i)),
    C('Speed', 'i32', '游速', lambda i, r, g: max(20, 120 - i * 5)),
    C('Exp', 'i32', '击杀经验', lambda i, r, g: max(1, FISH[i][3]) * 2),
    C('FrameCnt', 'i32', '动画帧数', choice([8, 10, 12, 16, 24])),
    C('FrameDelay', 'i32', '帧间隔(毫秒)', choice([60, 80, 100])),
    C('Rate', 'i32', '捕获概率(万分比)', lambda i, r, g: 10000 // max(2, FISH[i][3])),
    C('ShowType', 'i32', '出场方式', rnd(1, 3)),
    C('Show', 'i32', '图鉴是否显示', lambda i, r, g: 0 if i >= 19 else 1),
    C('ShowScale', 'i32', '图鉴缩放(百分比)', lambda i, r, g: 100 if i < 15 else 60),
    C('ShowPos', 'li32', '图鉴偏移(x|y)', lambda i, r, g: [g.randrange(-20, 21), g.randrange(-20, 21)]),
    C('DieSound', 'str', '死亡音效', lambda i, r, g: 'sound/fish_die_%d.mp3' % (1 + i % 4)),
    C('DieFrame', 'i32', '死亡帧数', choice([6, 8, 10])),
    C('DieRotate', 'i32', '死亡是否旋转', lambda i, r, g: 1 if i >= 11 else 0),
    C('DieEffect', 'i32', '死亡特效ID', lambda i, r, g: 0 if i < 11 else 300 + i),
    C('DieShake', 'i32', '是否震屏', lambda i, r, g: FISH[i][4]),
    C('ShakeRange', 'i32', '震屏幅度', lambda i, r, g: 12 if FISH[i][4] else 0),
    C('Shape', 'str', '碰撞形状', lambda i, r, g: 'circle:%d' % (20 + i * 4) if i % 3 else 'rect:%d,%d' % (30 + i * 5, 20 + i * 3)),
    C('IsBoss', 'i32', '是否BOSS', lambda i, r, g: FISH[i][4]),
    C('ResId', 'i32', '资源ID', seq(2001)),
    C('DieParticle', 'str', '死亡粒子', lambda i, r, g: 'particle/coin_burst.plist' if i >= 11 else None),
    C('GroupShape', 'i32', '鱼群阵型', lambda i, r, g: i % 4 if i < 6 else 0),
    C('GroupFishes', 'li32', '鱼群成员', lambda i, r, g: [101 + i] * 3 if i < 6 else None),
    C('Zorder', 'i32', '层级', lambda i, r, g: 10 + i),
    C('ResPng', 'str', '贴图', lambda i, r, g: 'fish/anim/fish_%03d.png' % (101 + i)),
    C('ResPlist', 'str', '图集', lambda i, r, g: 'fish/anim/fish_%03d.plist' % (101 + i)),
    C('ExportJson', 'str', '骨骼动画', lambda i, r, g: 'fish/anim/fish_%03d.ExportJson' % (101 + i) if i >= 15 else None),
    C('AimIcon', 'str', '锁定图标', lambda i, r, g: 'fish/aim/aim_%03d.png' % (101 + i)),
    C('GameId', 'i32', '所属游戏', lambda i, r, g: 201 if i % 5 else 202),
    C('Sort', 'i32', '图鉴排序', seq(1)),
    C('FishType', 'i32', '鱼种类(1普通 2BOSS 3特殊)', lambda i, r, g: 3 if i >= 19 else (2 if FISH[i][4] else 1)),
    C('RandomCoin', 'str', '随机金币(最小|最大)', lambda i, r, g: '%d|%d' % (FISH[i][2] * 10, FISH[i][3] * 10) if FISH[i][4] else None),
])

# 16 DB_FishOut --------------------------------------------------------------
FISH_OUT = ['小鱼群', '中鱼群', '大鱼出场', '鲨鱼巡游', '美人鱼登场', '黄金蟹来袭',
            '巨鲸出没', '金龙现身', '海王降临', '鱼潮·环形阵', '鱼潮·双排阵', '特殊鱼出场']
table('DB_FishOut', len(FISH_OUT), [
    C('Id', 'i32', '编号', seq()),
    C('SceneType', 'i32', '场景类型', lambda i, r, g: 1 + i % 3),
    C('Name', 'str', '名称', cyc(FISH_OUT)),
    C('Exp', 'i32', '经验', lambda i, r, g: (i + 1) * 5),
    C('Multiple', 'li32', '可出现的鱼倍数', lambda i, r, g: sorted(g.sample([2, 3, 4, 5, 8, 10, 20, 40, 80, 100], 3))),
    C('Path', 'li32', '路径ID', lambda i, r, g: sorted(g.sample(range(1, 21), 4))),
    C('Count', 'li32', '每批数量(最小|最大)', lambda i, r, g: [1, 1] if 2 <= i <= 8 else [3 + i % 3, 8 + i % 5]),
    C('RefreshInterval', 'i32', '刷新间隔(秒)', lambda i, r, g: 3 if i < 2 else 30 + i * 10),
    C('Speed', 'i32', '速度系数(百分比)', rnd(80, 120, 5)),
    C('Event', 'i32', '触发事件ID', lambda i, r, g: 0 if i < 9 else 900 + i),
])

# 17 DB_FishPath -------------------------------------------------------------
table('DB_FishPath', 20, [
    C('Id', 'i32', '路径ID', seq()),
    C('AppearTime', 'i32', '出现时间(毫秒)', lambda i, r, g: g.randrange(0, 2001, 100)),
    C('DisappearTime', 'i32', '消失时间(毫秒)', lambda i, r, g: r['AppearTime'] + g.randrange(8000, 30001, 500)),
])

# 18 DB_FishRoom -------------------------------------------------------------
FISH_ROOMS = ['新手渔场', '初级渔场', '中级渔场', '高级渔场', '富豪渔场']
table('DB_FishRoom', len(FISH_ROOMS), [
    C('Id', 'i32', '编号', seq()),
    C('RoomId', 'i32', '房间ID', lambda i, r, g: 20101 + i),
    C('Name', 'str', '房间名称', cyc(FISH_ROOMS)),
    C('SumGold1', 'str', '奖池档位1', lambda i, r, g: '|'.join(str(v * 10 ** i) for v in (100, 200, 300))),
    C('SumGold2', 'str', '奖池档位2', lambda i, r, g: '|'.join(str(v * 10 ** i) for v in (500, 800, 1000))),
    C('SumGold3', 'str', '奖池档位3', lambda i, r, g: '|'.join(str(v * 10 ** i) for v in (2000, 3000, 5000))),
    C('SumGold4', 'str', '奖池档位4', lambda i, r, g: str(10000 * 10 ** i)),
    C('SumGold5', 'str', '奖池档位5', lambda i, r, g: str(50000 * 10 ** i) if i else None),
    C('BossCDTime', 'i32', 'BOSS冷却(秒)', lambda i, r, g: 600 - i * 60),
    C('LittleBossCDTime', 'i32', '小BOSS冷却(秒)', lambda i, r, g: 180 - i * 20),
    C('EnableBoss', 'str', '开启BOSS', lambda i, r, g: '0' if i == 0 else '1'),
    C('EnableLittleBoss', 'str', '开启小BOSS', '1'),
])

# 19 DB_FishSkill ------------------------------------------------------------
FISH_SKILLS = [  # (name, describe, item)
    ('冰冻', '冰冻全屏鱼儿5秒，期间无法移动', 20001),
    ('锁定', '自动锁定指定目标鱼，持续15秒', 20002),
    ('狂暴', '炮弹威力翻倍，持续10秒', 20003),
    ('召唤', '召唤一条随机大鱼游入渔场', 20004),
    ('分身', '同时发射三发炮弹，持续10秒', 20005),
    ('穿透', '炮弹可穿透鱼群，持续8秒', 0),
    ('连锁闪电', '击中后对周围鱼儿造成连锁伤害', 0),
]
table('DB_FishSkill', len(FISH_SKILLS), [
    C('Id', 'i32', '技能ID', seq(1)),
    C('Name', 'str', '技能名称', lambda i, r, g: FISH_SKILLS[i][0]),
    C('Vip', 'i32', 'VIP要求', lambda i, r, g: [0, 0, 1, 2, 3, 5, 6][i]),
    C('Consume', 'i32', '消耗钻石', lambda i, r, g: [2, 2, 5, 10, 8, 12, 15][i]),
    C('Item', 'li32', '消耗道具(ID|数量)', lambda i, r, g: [FISH_SKILLS[i][2], 1] if FISH_SKILLS[i][2] else None),
    C('OtherConsumer', 'li32', '其他消耗(类型|数量)', lambda i, r, g: [2, r['Consume']] if i >= 4 else None),
    C('Multiple', 'i32', '倍数(百分比)', lambda i, r, g: 200 if i == 2 else 100),
    C('Duration', 'i32', '持续时间(秒)', lambda i, r, g: [5, 15, 10, 0, 10, 8, 0][i]),
    C('SkillGroups', 'i32', '技能组', lambda i, r, g: 1 + i % 3),
    C('GCD', 'i32', '公共冷却(秒)', 1),
    C('Cooldown', 'i32', '冷却时间(秒)', lambda i, r, g: [30, 30, 60, 120, 60, 90, 120][i]),
    C('Hidden', 'str', '隐藏条件', lambda i, r, g: '新手场隐藏' if i >= 5 else None),
    C('Describe', 'str', '技能描述', lambda i, r, g: FISH_SKILLS[i][1]),
    C('Boss', 'str', 'BOSS限制', lambda i, r, g: '对BOSS无效' if i in (0, 6) else '对BOSS有效'),
    C('Type', 'i32', '技能类型', lambda i, r, g: 1 + i % 4),
    C('Limit', 'i32', '每日使用上限', lambda i, r, g: 0 if i < 2 else 20),
    C('Mutex', 'i32', '互斥技能ID', lambda i, r, g: [0, 0, 5, 0, 3, 0, 0][i]),
    C('MutexTime', 'i32', '互斥时间(秒)', lambda i, r, g: 10 if r['Mutex'] else 0),
    C('Fury', 'i32', '怒气值', lambda i, r, g: i * 10),
])

# 20-23 DB_Quillon_* (财神拉霸) and 37-40 DB_Varsk_* (龙珠拉霸) ---------------
QUILLON_SYMBOLS = ['樱桃', '柠檬', '橙子', '铃铛', '西瓜', '元宝', '金币', '福袋', '财神', '百搭WILD', '免费SCATTER']
VARSK_SYMBOLS = ['龙珠', '红宝石', '蓝宝石', '翡翠', '玉如意', '金龙', '青龙', '白虎', '朱雀', '百搭WILD', '免费SCATTER']


def slot_odds(symbols):
    return [
        C('Id', 'i32', '符号ID', seq()),
        C('Name', 'str', '符号名称', cyc(symbols)),
        C('Rateodds3', 'i32', '3连赔率', lambda i, r, g: 0 if i == len(symbols) - 1 else 2 + i * 2),
        C('Rateodds4', 'i32', '4连赔率', lambda i, r, g: 0 if i == len(symbols) - 1 else 5 + i * 5),
        C('Rateodds5', 'i32', '5连赔率', lambda i, r, g: 0 if i == len(symbols) - 1 else 10 + i * i * 10),
    ]


def slot_turnrate():
    return [
        C('Id', 'i32', '编号', seq()),
        C('ReturnRateMin', 'i32', '返奖率下限(万分比)', lambda i, r, g: 8000 + i * 500),
        C('ReturnRateMax', 'i32', '返奖率上限(万分比)', lambda i, r, g: 8500 + i * 500),
        C('Chance', 'li32', '转盘各档概率', lambda i, r, g: weights(g, 6, 100, 3000)),
    ]


def slot_weight(symbols):
    names = ['新手权重', '普通权重', '放水权重', '收分权重', '免费游戏权重', '高倍押注权重']
    return [
        C('Id', 'i32', '权重ID', seq()),
        C('Name', 'str', '权重名称', cyc(names)),
        C('Weight', 'li32', '各符号权重(按符号ID顺序)', lambda i, r, g: weights(g, len(symbols), 50, 2000)),
    ]


def slot_weight_condition():
    return [
        C('Id', 'i32', '编号', seq()),
        C('IsNew', 'i32', '是否新手(0否 1是)', lambda i, r, g: 1 if i < 2 else 0),
        C('BetScope', 'li32', '押注范围', lambda i, r, g: [[100, 1000], [1000, 10000], [10000, 100000]][i % 3]),
        C('TrueCalcRate', 'li32', '实际返奖率区间', lambda i, r, g: [9000 + (i % 3) * 300, 9800 + (i % 3) * 200]),
        C('WeightId', 'i32', '权重ID', lambda i, r, g: 1 + i % 6),
    ]


table('DB_Quillon_Odds', len(QUILLON_SYMBOLS), slot_odds(QUILLON_SYMBOLS))
table('DB_Quillon_TurnRate', 6, slot_turnrate())
table('DB_Quillon_Weight', 6, slot_weight(QUILLON_SYMBOLS))
table('DB_Quillon_WeightCondition', 8, slot_weight_condition())

# 24 DB_GamMatchLV -----------------------------------------------------------
MATCH_TIERS = ['青铜', '白银', '黄金', '铂金', '钻石']
table('DB_GamMatchLV', 16, [
    C('Id', 'i32', '段位ID', seq()),
    C('Star', 'li32', '升级所需星数', lambda i, r, g: [3 + i // 3] * 3 if i < 15 else None),
    C('Name', 'str', '段位名称', lambda i, r, g: '%s%s' % (MATCH_TIERS[i // 3], 'Ⅲ Ⅱ Ⅰ'.split()[i % 3]) if i < 15 else '最强王者'),
    C('Star2', 'i32', '保护星数', lambda i, r, g: i // 3),
    C('AwardType1', 'i32', '奖励1类型', 1),
    C('AwardId1', 'i32', '奖励1道具ID', 10001),
    C('Number1', 'i32', '奖励1数量', lambda i, r, g: (i + 1) * 5000),
    C('AwardType2', 'i32', '奖励2类型', 1),
    C('AwardId2', 'i32', '奖励2道具ID', 10002),
    C('Number2', 'i32', '奖励2数量', lambda i, r, g: (i + 1) * 5),
    C('AwardType3', 'i32', '奖励3类型', lambda i, r, g: 2 if i % 3 == 2 else 0),
    C('AwardId3', 'i32', '奖励3道具ID', lambda i, r, g: 50001 + i // 6 if i % 3 == 2 else 0),
    C('Number3', 'i32', '奖励3数量', lambda i, r, g: 1 if i % 3 == 2 else 0),
])

# 25 DB_GameCoinPool ---------------------------------------------------------
POOL_GAMES = [101, 102, 103, 104, 201, 202, 301, 302, 303, 401, 402, 403]
table('DB_GameCoinPool', len(POOL_GAMES), [
    C('Id', 'i32', '游戏ID', cyc(POOL_GAMES)),
    NOTE('备注', '游戏名称(程序不读)', lambda i, r, g: GAMES[POOL_GAMES[i]]),
    NOTE('策划备注', '调整说明(程序不读)', cyc(['上线初始值', '', '2025-12 调高上限', '待观察',
                                        '与运营确认过', '', '节日期间放宽', '保持默认'])),
    C('InitValue', 'i64', '初始库存', lambda i, r, g: [50000000, 100000000, 500000000][i % 3]),
    C('LowerLimit', 'i64', '库存下限', lambda i, r, g: -r['InitValue'] // 5),
    C('UpperLimit', 'i64', '库存上限', lambda i, r, g: [2000000000, 10000000000, 50000000000][i % 3]),
    C('QuDu', 'i64', '曲度', lambda i, r, g: [3000000000, 8000000000, 20000000000][i % 3]),
    C('UpperOdds', 'i32', '高位赔率(万分比)', rnd(9500, 9900, 50)),
    C('UpperOddsMax', 'i32', '高位赔率上限', lambda i, r, g: r['UpperOdds'] + 500),
    C('LowerOdds', 'i32', '低位赔率(万分比)', rnd(8500, 9200, 50)),
    C('LowerOddsMax', 'i32', '低位赔率上限', lambda i, r, g: r['LowerOdds'] + 300),
    C('ProfitRate', 'i32', '抽水比例(万分比)', cyc([300, 500, 200])),
])

# 26 DB_GameFree -------------------------------------------------------------
# (game id, scene, room title, base score, min coin)
FREE_ROOMS = [
    (101, 1, '新手场', 10, 1000), (101, 2, '初级场', 100, 5000), (101, 3, '中级场', 500, 50000),
    (101, 4, '高级场', 2000, 500000), (102, 1, '初级场', 50, 3000), (102, 2, '中级场', 500, 30000),
    (102, 3, '高级场', 5000, 300000), (103, 1, '初级场', 100, 5000), (103, 3, '高级场', 2000, 200000),
    (104, 1, '初级场', 20, 2000), (106, 1, '初级场', 100, 5000), (201, 1, '新手渔场', 1, 0),
    (201, 3, '中级渔场', 100, 100000), (201, 5, '富豪渔场', 1000, 10000000), (302, 1, '普通场', 100, 1000),
    (303, 1, '普通场', 100, 1000), (401, 1, '百人场', 100, 10000), (402, 1, '百人场', 100, 10000),
    (403, 1, '百人场', 100, 10000), (501, 1, '积分匹配场', 0, 500),
]
GAME_TYPE = {101: 1, 102: 1, 103: 1, 104: 1, 106: 1, 201: 2, 302: 3, 303: 3, 401: 4, 402: 4, 403: 4, 501: 5}


def fr(i):
    return FREE_ROOMS[i]


def gf_kind(i):
    return GAME_TYPE[fr(i)[0]]


table('DB_GameFree', len(FREE_ROOMS), [
    C('Id', 'i32', '场次ID', lambda i, r, g: fr(i)[0] * 100 + fr(i)[1]),
    C('Name', 'str', '场次名称', lambda i, r, g: '%s·%s' % (GAMES[fr(i)[0]], fr(i)[2])),
    C('Title', 'str', '大厅标题', lambda i, r, g: fr(i)[2]),
    C('GameId', 'i32', '游戏ID', lambda i, r, g: fr(i)[0]),
    C('GameMode', 'i32', '游戏模式', lambda i, r, g: 0 if gf_kind(i) != 5 else 2),
    C('FreeMode', 'i32', '自由模式', lambda i, r, g: 1 if gf_kind(i) == 4 else 0),
    C('GameRule', 'i32', '规则ID', lambda i, r, g: fr(i)[0] * 10 + 1),
    C('GameType', 'i32', '游戏类型(1棋牌 2捕鱼 3拉霸 4百人 5棋类)', lambda i, r, g: gf_kind(i)),
    C('SceneType', 'i32', '场次类型', lambda i, r, g: fr(i)[1]),
    C('RankType', 'i32', '排行类型', lambda i, r, g: [0, 1, 2, 3, 4, 5][gf_kind(i)]),
    C('SceneAdd', 'i32', '场次加成(百分比)', lambda i, r, g: (fr(i)[1] - 1) * 5),
    C('Desc', 'str', '场次描述', lambda i, r, g: '底分%d，入场%d金币' % (fr(i)[3], fr(i)[4]) if fr(i)[3] else '不消耗金币，按积分匹配对手'),
    C('ShowType', 'i32', '显示类型', lambda i, r, g: gf_kind(i)),
    C('SubShowType', 'i32', '子显示类型', lambda i, r, g: fr(i)[1]),
    C('Flag', 'i32', '标记(1热门 2新)', lambda i, r, g: 1 if i in (1, 4, 12) else (2 if i in (15, 19) else 0)),
    C('TestTakeCoin', 'i32', '试玩携带金币', lambda i, r, g: max(fr(i)[4], 1000) * 2),
    C('ShowId', 'i32', '显示顺序', seq(1)),
    C('LimitCoin', 'i64', '入场下限', lambda i, r, g: fr(i)[4]),
    C('MaxCoinLimit', 'i64', '入场上限(0不限)', lambda i, r, g: (
        INT64_MAX if i == 13 else 10000000000 if fr(i)[4] >= 200000 else fr(i)[4] * 100 if fr(i)[4] else 0)),
    C('ServiceFee', 'i32', '台费', lambda i, r, g: fr(i)[3] // 10),
    C('LowerThanKick', 'i64', '低于此值踢出', lambda i, r, g: fr(i)[4] // 2),
    C('BaseScore', 'i32', '底分', lambda i, r, g: fr(i)[3]),
    C('Turn', 'i32', '局数', lambda i, r, g: 8 if gf_kind(i) == 1 else 0),
    C('BetDec', 'str', '下注档位说明', lambda i, r, g: '|'.join(str(fr(i)[3] * m) for m in (1, 5, 10, 50)) if fr(i)[3] else '无'),
    C('Bot', 'i32', '是否开启机器人', lambda i, r, g: 0 if gf_kind(i) == 5 else 1),
    C('Ai', 'li32', 'AI策略', lambda i, r, g: [1, 3, 5] if gf_kind(i) in (1, 4) else [2]),
    C('Banker', 'i32', '是否可上庄', lambda i, r, g: 1 if fr(i)[0] in (103, 401, 402) else 0),
    C('MaxChip', 'i32', '单局最大下注', lambda i, r, g: fr(i)[3] * 1000),
    C('OtherIntParams', 'li64', '其他参数', lambda i, r, g: [fr(i)[4] * 10, 30000000000] if fr(i)[4] >= 100000 else [fr(i)[3], 60]),
    C('ChessScoreParams', 'li64', '棋类积分参数', lambda i, r, g: [1200, 25, 16] if gf_kind(i) == 5 else None),
    C('RankScoreParams', 'li64', '排位积分参数', lambda i, r, g: [10, 20, 5000000000] if gf_kind(i) in (1, 5) else [0]),
    C('Jackpot', 'li32', '奖池参数', lambda i, r, g: [100, 500, 2000] if gf_kind(i) in (2, 3) else None),
    C('RobotNumRng', 'li32', '机器人数量范围', lambda i, r, g: [0, 0] if gf_kind(i) == 5 else [2, 6 + fr(i)[1]]),
    C('RobotTakeCoin', 'li64', '机器人携带金币范围', lambda i, r, g: [max(fr(i)[4], 1000) * 2, max(fr(i)[4], 1000) * 2000]),
    C('RobotLimitCoin', 'li64', '机器人离场金币范围', lambda i, r, g: [fr(i)[4], max(fr(i)[4], 1000) * 5000]),
    C('BetLimit', 'i32', '下注限制', lambda i, r, g: fr(i)[4] // 10),
    C('TaxRate', 'i32', '税率(万分比)', lambda i, r, g: 500 if gf_kind(i) == 4 else 300),
    C('SameIpLimit', 'i32', '同IP限制', lambda i, r, g: 1 if gf_kind(i) == 1 else 0),
    C('SamePlaceLimit', 'i32', '同地区限制', lambda i, r, g: 1 if gf_kind(i) == 1 and fr(i)[1] >= 3 else 0),
    C('GameDif', 'str', '难度标签', lambda i, r, g: ['简单', '普通', '困难', '困难', '地狱'][fr(i)[1] - 1]),
    C('GameClass', 'i32', '游戏分类', lambda i, r, g: gf_kind(i) * 10 + fr(i)[1]),
    C('PlatformName', 'str', '平台名称', lambda i, r, g: '官方平台' if i % 7 else '联运平台'),
    C('MaxBetCoin', 'li32', '各区域最大下注', lambda i, r, g: [fr(i)[3] * 5000] * (3 if gf_kind(i) == 4 else 1)),
    C('PlayNumLimit', 'i32', '人数上限', lambda i, r, g: {1: 3, 2: 4, 3: 1, 4: 100, 5: 2}[gf_kind(i)]),
    C('CreateRoomNum', 'i32', '预创建房间数', lambda i, r, g: 5 if gf_kind(i) != 4 else 1),
    C('MatchTrueMan', 'i32', '优先匹配真人', lambda i, r, g: 1 if gf_kind(i) in (1, 5) else 0),
    C('PlayerWaterRate', 'i32', '玩家流水比例(万分比)', rnd(50, 300, 10)),
    C('MatchMode', 'i32', '匹配模式', lambda i, r, g: 2 if gf_kind(i) == 5 else 1),
    C('KillingRate', 'i32', '调控比例(万分比)', rnd(0, 500, 50)),
    C('BetWaterRate', 'i32', '下注流水比例(万分比)', rnd(100, 500, 50)),
    C('Lottery', 'i32', '是否开启抽奖', lambda i, r, g: 1 if gf_kind(i) in (2, 3) else 0),
    C('LotteryConfig', 'str', '抽奖配置', lambda i, r, g: '10001:%d|10002:%d' % (fr(i)[3] * 100, 10) if gf_kind(i) in (2, 3) else None),
    C('BalanceLine', 'li32', '平衡线', lambda i, r, g: [-5000, 0, 5000] if gf_kind(i) != 5 else None),
    C('JackpotRatio', 'i32', '奖池抽取(万分比)', lambda i, r, g: 100 if gf_kind(i) in (2, 3) else 0),
    C('JackpotMin', 'i32', '奖池最低值', lambda i, r, g: fr(i)[3] * 10000 if gf_kind(i) in (2, 3) else 0),
    C('ChessGradeLimit', 'li32', '棋类段位限制', lambda i, r, g: [1, 10] if gf_kind(i) == 5 else None),
    C('LeaveDeduct', 'i32', '逃跑扣分', lambda i, r, g: fr(i)[3] * 3 if gf_kind(i) in (1, 5) else 0),
    C('LeaveCombat', 'i32', '逃跑后禁赛(秒)', lambda i, r, g: 300 if gf_kind(i) in (1, 5) else 0),
    C('IntuseCannonMin', 'i32', '炮台倍率下限', lambda i, r, g: fr(i)[3] if gf_kind(i) == 2 else 0),
    C('IntuseCannonMax', 'i32', '炮台倍率上限', lambda i, r, g: fr(i)[3] * 10 if gf_kind(i) == 2 else 0),
    C('BossDrainageBet', 'i32', 'BOSS引流押注', lambda i, r, g: fr(i)[3] * 5 if gf_kind(i) == 2 else 0),
    C('Draw', 'i32', '是否允许和局', lambda i, r, g: 1 if gf_kind(i) == 5 else 0),
    C('Fluctuate', 'i64', '波动值', lambda i, r, g: max(fr(i)[4], 1000) * 10000),
    C('FluctuateMax', 'str', '波动上限', lambda i, r, g: str(max(fr(i)[4], 1000) * 50000)),
    C('Ratio', 'i32', '比例(万分比)', rnd(9000, 9800, 100)),
    C('MinValue', 'i64', '最小值', lambda i, r, g: -max(fr(i)[4], 1000) * 1000),
    C('MaxValue', 'i64', '最大值', lambda i, r, g: max(fr(i)[4], 1000) * 100000),
    C('DrainageBet', 'i32', '引流押注', lambda i, r, g: fr(i)[3] * 2),
    C('DiamondDrop', 'i32', '钻石掉落(万分比)', lambda i, r, g: 20 if gf_kind(i) == 2 else 0),
    C('NegativeMax', 'i32', '负值上限', lambda i, r, g: -fr(i)[3] * 500),
    C('RatioMax', 'i32', '比例上限(万分比)', lambda i, r, g: r['Ratio'] + 200),
])

# 27 DB_GameItem -------------------------------------------------------------
ITEM_LOC = {1: '背包', 2: '商城', 3: '捕鱼场', 4: '牌桌'}
table('DB_GameItem', len(ITEMS), [
    C('Id', 'i32', '道具ID', lambda i, r, g: ITEMS[i][0]),
    C('Name', 'str', '道具名称', lambda i, r, g: ITEMS[i][1]),
    C('ShowLocation', 'li32', '显示位置', lambda i, r, g: [1, 2] if ITEMS[i][0] >= 20000 else [1]),
    C('Classify', 'li32', '分类', lambda i, r, g: [ITEMS[i][0] // 10000] + ([9] if i % 4 == 0 else [])),
    C('Type', 'i32', '类型', lambda i, r, g: ITEMS[i][0] // 10000),
    C('Effect0', 'li32', '使用效果参数0', lambda i, r, g: [ITEMS[i][0] % 100, 5] if 20000 <= ITEMS[i][0] < 30000 else None),
    C('Effect', 'li32', '使用效果参数', lambda i, r, g: [10001, 1000 * (ITEMS[i][0] % 10)] if ITEMS[i][0] >= 40000 else None),
    C('SaleType', 'i32', '出售类型(0不可出售 1金币)', lambda i, r, g: 0 if ITEMS[i][0] < 20000 else 1),
    C('SaleGold', 'i32', '出售价格', lambda i, r, g: 0 if r['SaleType'] == 0 else g.randrange(1000, 50001, 1000)),
    C('Composition', 'i32', '可合成', lambda i, r, g: 1 if ITEMS[i][0] in (50001, 50002) else 0),
    C('CompositionMax', 'i32', '合成上限', lambda i, r, g: 99 if r['Composition'] else 0),
    C('Time', 'i32', '有效期(小时)', lambda i, r, g: {30003: 24, 40001: 168, 40002: 720, 40003: 24}.get(ITEMS[i][0], 0)),
    C('Location', 'str', '使用场所', lambda i, r, g: ITEM_LOC[1 + ITEMS[i][0] // 10000 % 4]),
    C('Describe', 'str', '道具描述', lambda i, r, g: ITEMS[i][2]),
    C('Num', 'i64', '堆叠上限', lambda i, r, g: 99999999999 if ITEMS[i][0] == 10001 else (99999999999999999 if ITEMS[i][0] == 10002 else 9999)),
    C('Value', 'str', '价值', lambda i, r, g: '%d分' % g.randrange(1, 200) if ITEMS[i][0] >= 20000 else '1'),
])

# 28 DB_GameMatchLevel -------------------------------------------------------
table('DB_GameMatchLevel', 10, [
    C('Id', 'i32', '编号', seq()),
    C('GameFreeId', 'i32', '场次ID', lambda i, r, g: [10101, 10102, 10103, 10104, 10201][i // 2]),
    C('MatchLevel', 'i32', '匹配等级', lambda i, r, g: 1 + i % 2),
    C('RobotUpRatio', 'i32', '机器人升级比例(万分比)', rnd(1000, 5000, 500)),
    C('UpGrade', 'li32', '升级档位', lambda i, r, g: [1, 2, 3]),
    C('UpGradeOdds', 'li32', '升级概率', lambda i, r, g: [6000, 3000, 1000]),
    C('DownGrade', 'li32', '降级档位', lambda i, r, g: [1, 2] if i % 2 else [1]),
    C('DownGradeOdds', 'li32', '降级概率', lambda i, r, g: [7000, 3000] if i % 2 else [10000]),
])

# 29 DB_GameRule -------------------------------------------------------------
RULES = [  # (name, game, mode, params, desc, difficulty)
    ('经典玩法', 101, 0, [3, 17, 3], '三人斗地主，每人17张牌，3张底牌', '普通'),
    ('不洗牌玩法', 101, 1, [3, 17, 3, 1], '牌局按上局顺序发牌，炸弹更多', '困难'),
    ('癞子玩法', 101, 2, [3, 17, 3, 1, 1], '随机一张牌作为癞子，可代替任意牌', '困难'),
    ('经典炸金花', 102, 0, [5, 20], '最多5人，20轮封顶', '普通'),
    ('闷牌玩法', 102, 1, [5, 20, 3], '前三轮必须闷牌', '困难'),
    ('看牌抢庄', 103, 0, [4, 5], '看四张牌后抢庄，最后一张翻开', '普通'),
    ('无限注', 104, 0, [9, 2], '无限注德州扑克，9人桌', '困难'),
    ('经典十三水', 105, 0, [4, 13], '13张牌分三墩比牌', '普通'),
    ('血战到底', 106, 0, [4, 3, 8], '胡牌后继续，直到剩一家', '困难'),
    ('标准规则', 501, 0, [600, 30], '每方10分钟，每步30秒', '简单'),
]
table('DB_GameRule', len(RULES), [
    C('Id', 'i32', '规则ID', lambda i, r, g: RULES[i][1] * 10 + RULES[i][2] + 1),
    C('Name', 'str', '规则名称', lambda i, r, g: RULES[i][0]),
    C('GameId', 'i32', '游戏ID', lambda i, r, g: RULES[i][1]),
    C('GameMode', 'i32', '游戏模式', lambda i, r, g: RULES[i][2]),
    C('Params', 'li32', '规则参数', lambda i, r, g: RULES[i][3]),
    C('RuleDesc', 'str', '规则说明', lambda i, r, g: RULES[i][4]),
    C('GameDif', 'str', '难度', lambda i, r, g: RULES[i][5]),
])

# 30 DB_GameSubsidy ----------------------------------------------------------
table('DB_GameSubsidy', 4, [
    C('Id', 'i32', '编号', seq()),
    C('LimitNum', 'i32', '金币低于此值可领', cyc([1000, 2000, 3000, 5000])),
    C('Get', 'i32', '领取金币', cyc([2000, 3000, 5000, 8000])),
    C('Times', 'i32', '每日次数', cyc([3, 2, 2, 1])),
])

# 31 DB_Game_Drop ------------------------------------------------------------
table('DB_Game_Drop', 10, [
    C('Id', 'i32', '编号', seq()),
    C('GameId', 'i32', '游戏ID', lambda i, r, g: [201, 201, 201, 202, 202, 101, 102, 302, 303, 403][i]),
    C('Bet', 'i32', '押注档位', lambda i, r, g: [1, 100, 1000, 10, 500, 100, 500, 100, 100, 100][i]),
    C('ItemName1', 'i32', '道具名称文本ID', lambda i, r, g: 7000 + i % 4),
    C('ItemId1', 'i32', '掉落道具ID', cyc([20001, 20002, 20003, 10004])),
    C('Rate1', 'i32', '掉落概率(万分比)', rnd(10, 500, 10)),
    C('Amount1', 'li32', '掉落数量(最小|最大)', lambda i, r, g: [1, 1 + i % 3]),
])

# 32 DB_Game_Introduction ----------------------------------------------------
INTROS = [
    (1, '欢乐捕鱼', '深海之下藏着无尽宝藏，拿起炮台，和好友一起征服大海吧！', '捕鱼达人称号', 50),
    (1, '深海捕鱼', '传说中的海王苏醒了，只有最勇敢的渔夫才能将它捕获。', '深海勇者称号', 60),
    (2, '斗地主', '农民齐心协力，地主以一敌二，看谁能笑到最后。', '斗地主大师称号', 30),
    (2, '炸金花', '三张牌定胜负，胆识与运气缺一不可。', '金花赌神称号', 30),
    (3, '财神拉霸', '财神到，福气到！连出五个财神即可赢得大奖。', '招财进宝称号', 40),
    (3, '龙珠拉霸', '集齐七颗龙珠，召唤神龙实现你的愿望。', '龙珠收集者称号', 40),
    (4, '飞禽走兽', '飞禽与走兽之争，押中金鲨赢取百倍奖励。', '百兽之王称号', 20),
    (5, '中国象棋', '楚河汉界，运筹帷幄，决胜千里。', '象棋国手称号', 10),
]
table('DB_Game_Introduction', len(INTROS), [
    C('Id', 'i32', '编号', seq()),
    C('Type', 'i32', '分类', lambda i, r, g: INTROS[i][0]),
    C('Name', 'str', '游戏名称', lambda i, r, g: INTROS[i][1]),
    C('Story', 'str', '背景故事', lambda i, r, g: INTROS[i][2]),
    C('AwardTitle', 'str', '奖励称号', lambda i, r, g: INTROS[i][3]),
    C('LevelMax', 'i32', '最高等级', lambda i, r, g: INTROS[i][4]),
])

# 33, 34 DB_Game_Pet / DB_Game_Role ------------------------------------------
PETS = ['招财猫', '小金龙', '幸运兔']
ROLES = ['渔夫老王', '海盗船长', '美人鱼公主']


def growth_cols(id_field, id_desc, names, base_id):
    return [
        C('Id', 'i32', '编号', seq()),
        C(id_field, 'i32', id_desc, lambda i, r, g: base_id + i // 4),
        C('Name', 'str', '名称', lambda i, r, g: names[i // 4]),
        C('Grade', 'i32', '品质', lambda i, r, g: 1 + i // 4),
        C('Level', 'i32', '等级', lambda i, r, g: 1 + i % 4),
        C('Fragment', 'i32', '升级所需碎片', lambda i, r, g: (1 + i % 4) * 10),
        C('Amount', 'i32', '升级所需金币', lambda i, r, g: (1 + i % 4) * 50000 * (1 + i // 4)),
        C('AwardType', 'i32', '加成类型(1金币 2经验 3掉落)', lambda i, r, g: 1 + i // 4),
        C('Award', 'i32', '加成道具ID', lambda i, r, g: [10001, 10005, 20001][i // 4]),
        C('AwardRate', 'i32', '加成比例(万分比)', lambda i, r, g: (1 + i % 4) * 100),
    ]


table('DB_Game_Pet', 12, growth_cols('PetId', '宠物ID', PETS, 6001))
table('DB_Game_Role', 12, growth_cols('RoleId', '角色ID', ROLES, 7001))

# 35 DB_GiftBox --------------------------------------------------------------
table('DB_GiftBox', 8, [
    C('Id', 'i32', '礼包ID', seq(50001)),
    C('Rate', 'i32', '开启概率(万分比)', cyc([10000, 8000, 5000, 3000, 2000, 1000, 500, 100])),
    C('ItemID', 'map', '道具ID,数量;道具ID,数量', lambda i, r, g: (
        None if i == 7 else [(10001, 1000 * (i + 1) ** 2)] + [(k, g.randrange(1, 6)) for k in g.sample([20001, 20002, 20003, 30001], 1 + i % 3)]
        + ([(10002, 10000000000)] if i == 6 else []))),
])

# 36 DB_TembrinElementRate ---------------------------------------------------
TEMBRIN = ['普通模式', '连消模式', '爆破模式', '彩虹模式', '免费模式', '奖池模式']
table('DB_TembrinElementRate', len(TEMBRIN), [
    C('Id', 'i32', '编号', seq()),
    C('ModeName', 'str', '模式名称', cyc(TEMBRIN)),
    C('ModeType', 'i32', '模式类型', seq()),
    C('Params', 'li32', '各宝石出现权重', lambda i, r, g: weights(g, 7, 100, 2000)),
])

table('DB_Varsk_Odds', len(VARSK_SYMBOLS), slot_odds(VARSK_SYMBOLS))
table('DB_Varsk_TurnRate', 5, slot_turnrate())
table('DB_Varsk_Weight', 6, slot_weight(VARSK_SYMBOLS))
table('DB_Varsk_WeightCondition', 6, slot_weight_condition())

# 41 DB_MatchRank ------------------------------------------------------------
table('DB_MatchRank', 8, [
    C('Id', 'i32', '排名', seq()),
    C('RankStar', 'li32', '星数区间', lambda i, r, g: [i * 10, i * 10 + 9] if i < 7 else [70]),
])

# 42-44 name tables ----------------------------------------------------------
table('DB_Name', 300, [
    C('Id', 'i32', '编号', seq()),
    C('Name', 'str', '名字', name_gen('all', BOY_CHARS + GIRL_CHARS, 300)),
])
table('DB_NameBoy', 300, [
    C('Id', 'i32', '编号', seq()),
    C('Name', 'str', '男性名字', name_gen('boy', BOY_CHARS, 300)),
])
table('DB_NameGirl', 300, [
    C('Id', 'i32', '编号', seq()),
    C('Name', 'str', '女性名字', name_gen('girl', GIRL_CHARS, 300)),
])

# 45 DB_NewPlayer ------------------------------------------------------------
table('DB_NewPlayer', 6, [
    C('Id', 'i32', '编号', seq()),
    NOTE('备注', '说明(程序不读)', cyc(['首日新手保护', '三日内小额充值', '七日内未充值',
                                 '累计流水达标', '高额充值新玩家', '回归玩家'])),
    C('Condition1', 'i32', '条件1类型', cyc([1, 2, 1, 3, 2, 4])),
    C('ConditionValue1', 'i64', '条件1数值', cyc([1, 600, 7, 5000000000, 10000000000, 30])),
    C('Condition2', 'i32', '条件2类型', cyc([0, 1, 2, 0, 1, 2])),
    C('ConditionValue2', 'i64', '条件2数值', cyc([0, 3, 0, 0, 7, 100000000000])),
    C('Bond', 'i32', '保底次数', cyc([5, 3, 2, 0, 1, 3])),
    C('AddType', 'i32', '加成类型', cyc([1, 1, 2, 2, 3, 1])),
    C('AddMax', 'i64', '加成上限', cyc([100000, 500000, 1000000, 20000000000, 50000000000, 200000])),
    C('AddMin', 'i64', '加成下限', cyc([10000, 50000, 100000, 1000000, 5000000, 20000])),
    C('TianHuRate', 'i32', '天胡概率(万分比)', cyc([500, 300, 200, 100, 100, 300])),
])

# 46 DB_PhoneLottery ---------------------------------------------------------
table('DB_PhoneLottery', 8, [
    C('Id', 'i32', '编号', seq()),
    C('Type', 'i32', '奖励类型', cyc([1, 1, 2, 2, 3, 3, 4, 4])),
    C('Name', 'i32', '名称文本ID', seq(8001)),
    C('Item_Id', 'i32', '道具ID', cyc([10001, 10002, 10004, 20001, 20003, 30001, 40003, 50003])),
    C('Grade', 'i32', '档次', lambda i, r, g: 1 + i // 3),
    C('Odd', 'i32', '概率1', rnd(100, 3000, 100)),
    C('Oddrate1', 'i32', '概率系数1', rnd(50, 150, 10)),
    C('Odd2', 'i32', '概率2', rnd(100, 3000, 100)),
    C('Oddrate2', 'i32', '概率系数2', rnd(50, 150, 10)),
    C('Odd3', 'i32', '概率3', rnd(100, 3000, 100)),
    C('Oddrate3', 'i32', '概率系数3', rnd(50, 150, 10)),
    C('Oddrate4', 'i32', '概率系数4', rnd(50, 150, 10)),
])

# 47 DB_PlayerExp ------------------------------------------------------------
table('DB_PlayerExp', 30, [
    C('Id', 'i32', '等级', seq()),
    C('Exp', 'i32', '升级所需经验', lambda i, r, g: 100 * (i + 1) ** 2 + 50 * i),
])

# 48 DB_PlayerInfo -----------------------------------------------------------
table('DB_PlayerInfo', 30, [
    C('City', 'str', '城市', lambda i, r, g: g.choice(CITIES)),
    C('Head', 'i32', '头像ID', rnd(1, 40)),
    C('Name', 'str', '昵称', lambda i, r, g: (name_list('boy', BOY_CHARS, 300) if i % 2 == 0
                                              else name_list('girl', GIRL_CHARS, 300))[i * 7]),
    C('Sex', 'i32', '性别(1男 2女)', lambda i, r, g: 1 + i % 2),
    C('Id', 'i32', '编号', seq()),
])

# 49 DB_PlayerType -----------------------------------------------------------
PLAYER_TYPES = ['新手玩家', '普通玩家', '活跃玩家', '小额付费', '中额付费', '大额付费', '流失回归', '高胜率玩家']
table('DB_PlayerType', len(PLAYER_TYPES), [
    C('Id', 'i32', '类型ID', seq()),
    C('Name', 'str', '类型名称', cyc(PLAYER_TYPES)),
    C('GameFreeId', 'i32', '场次ID', lambda i, r, g: [10101, 10102, 10102, 10103, 10103, 10104, 10101, 10104][i]),
    C('PayLowerLimit', 'i32', '充值下限(元)', lambda i, r, g: [0, 0, 0, 1, 100, 1000, 0, 0][i]),
    C('PayUpperLimit', 'i32', '充值上限(元)', lambda i, r, g: [0, 0, 0, 99, 999, 2000000000, 0, 0][i]),
    C('GameTimeLowerLimit', 'i32', '游戏时长下限(分钟)', lambda i, r, g: [0, 60, 600, 0, 0, 0, 0, 300][i]),
    C('GameTimeUpperLimit', 'i32', '游戏时长上限(分钟)', lambda i, r, g: [60, 600, 100000, 0, 0, 0, 0, 100000][i]),
    C('TotalInLowerLimit', 'i32', '总投入下限', lambda i, r, g: i * 100000),
    C('TotalInUpperLimit', 'i32', '总投入上限', lambda i, r, g: (i + 1) * 100000 - 1),
    C('OddsLowerLimit', 'i32', '胜率下限(万分比)', lambda i, r, g: 6500 if i == 7 else 0),
    C('OddsUpperLimit', 'i32', '胜率上限(万分比)', lambda i, r, g: 10000 if i == 7 else 6500),
    C('LuckyRate', 'i32', '幸运概率(万分比)', lambda i, r, g: [3000, 1000, 800, 1200, 1000, 800, 2500, 0][i]),
    C('ChangeCardRate', 'i32', '换牌概率(万分比)', lambda i, r, g: [2000, 500, 300, 600, 500, 300, 1500, 0][i]),
    C('CardValueRange', 'li32', '牌值范围', lambda i, r, g: [3 + i % 3, 12 + i % 3]),
    C('MatchPriority', 'li32', '匹配优先级', lambda i, r, g: g.sample(range(1, 9), 3)),
    C('ExcludeMatch', 'li32', '不匹配的类型', lambda i, r, g: [8] if i < 3 else None),
    C('CardLibRate', 'i32', '牌库概率(万分比)', rnd(0, 5000, 500)),
    C('CardLibArr', 'li32', '牌库ID', lambda i, r, g: sorted(g.sample(range(1, 21), 2 + i % 3))),
])

# 50 DB_PotOdd ---------------------------------------------------------------
POTS = [('迷你奖池', 'MINI'), ('小奖池', 'MINOR'), ('大奖池', 'MAJOR'), ('巨奖池', 'GRAND'),
        ('财神奖池', '财神到'), ('龙珠奖池', '神龙现世')]
table('DB_PotOdd', len(POTS), [
    C('Id', 'i32', '编号', seq()),
    C('Name', 'str', '奖池名称', lambda i, r, g: POTS[i][0]),
    C('Title', 'str', '展示标题', lambda i, r, g: POTS[i][1]),
    C('VipOdd', 'li32', 'VIP0-10 中奖系数(百分比)', lambda i, r, g: [100 + v * (i + 1) * 2 for v in range(11)]),
])

# 51 DB_RankCycle ------------------------------------------------------------
CYCLE_START = datetime.date(2026, 1, 5)
table('DB_RankCycle', 12, [
    C('Id', 'i32', '赛季', seq()),
    C('Start', 'str', '开始时间', lambda i, r, g: '%s 00:00:00' % (CYCLE_START + datetime.timedelta(weeks=i)).isoformat()),
    C('End', 'str', '结束时间', lambda i, r, g: '%s 23:59:59' % (CYCLE_START + datetime.timedelta(weeks=i, days=6)).isoformat()),
])

# 52 DB_RankLevel ------------------------------------------------------------
RANK_LEVEL_NAMES = [['平民', '小康', '富户', '财主', '富豪', '大亨', '首富'],
                    ['新秀', '达人', '高手', '大师', '宗师', '传说'],
                    ['一星渔夫', '二星渔夫', '三星渔夫', '金牌渔夫', '传奇渔夫', '海王']]
RANK_LEVEL_ROWS = [(t + 1, l + 1, n) for t, names in enumerate(RANK_LEVEL_NAMES) for l, n in enumerate(names)]
table('DB_RankLevel', len(RANK_LEVEL_ROWS), [
    C('Id', 'i32', '编号', seq()),
    C('RankType', 'i32', '榜单类型(1财富 2胜场 3捕鱼)', lambda i, r, g: RANK_LEVEL_ROWS[i][0]),
    C('Level', 'i32', '等级', lambda i, r, g: RANK_LEVEL_ROWS[i][1]),
    C('Name', 'str', '等级名称', lambda i, r, g: RANK_LEVEL_ROWS[i][2]),
    C('Score', 'i64', '所需分数', lambda i, r, g: (
        10 ** (RANK_LEVEL_ROWS[i][1] + 4) if RANK_LEVEL_ROWS[i][0] == 1 else
        RANK_LEVEL_ROWS[i][1] ** 2 * 50 if RANK_LEVEL_ROWS[i][0] == 2 else
        RANK_LEVEL_ROWS[i][1] ** 3 * 1000000)),
])

# 53 DB_RankReward -----------------------------------------------------------
table('DB_RankReward', 15, [
    C('Id', 'i32', '编号', seq()),
    C('RankType', 'i32', '榜单类型', lambda i, r, g: 1 + i // 5),
    C('Level', 'i32', '名次档', lambda i, r, g: 1 + i % 5),
    C('Award1Id', 'i32', '奖励1道具', 10001),
    C('Award1Num', 'i32', '奖励1数量', lambda i, r, g: 1000000 // (1 + i % 5)),
    C('Award2Id', 'i32', '奖励2道具', 10002),
    C('Award2Num', 'i32', '奖励2数量', lambda i, r, g: 500 // (1 + i % 5)),
    C('Award3Id', 'i32', '奖励3道具', lambda i, r, g: 50003 if i % 5 == 0 else 50002 if i % 5 < 3 else None),
    C('Award3Num', 'i32', '奖励3数量', lambda i, r, g: 1 if r['Award3Id'] else None),
])

# 54 DB_Sensitive_Words ------------------------------------------------------
table('DB_Sensitive_Words', len(SENSITIVE_WORDS), [
    C('Id', 'i32', '编号', seq()),
    C('Sensitive_Words', 'str', '屏蔽词', cyc(SENSITIVE_WORDS)),
])

# 55 DB_SlotRateWeight -------------------------------------------------------
table('DB_SlotRateWeight', 6, [
    C('Id', 'i32', '编号', seq()),
    C('GameFreeId', 'i32', '场次ID', lambda i, r, g: [30201, 30201, 30201, 30301, 30301, 30301][i]),
    C('Pos', 'i32', '档位', lambda i, r, g: 1 + i % 3),
] + [C('NormCol%d' % k, 'li32', '普通第%d列权重' % k, lambda i, r, g: weights(g, 11, 10, 500)) for k in range(1, 6)]
  + [C('FreeCol%d' % k, 'li32', '免费第%d列权重' % k, lambda i, r, g: weights(g, 11, 10, 500)) for k in range(1, 6)]
  + [
    C('MaryOut', 'li32', '小玛丽外圈权重', lambda i, r, g: weights(g, 8, 10, 300)),
    C('MaryMid', 'li32', '小玛丽中圈权重', lambda i, r, g: weights(g, 4, 10, 300) if i % 3 else None),
    C('JackPot', 'li32', '奖池档位权重', lambda i, r, g: [9000, 800, 150, 50]),
])

# 56 DB_SystemChance ---------------------------------------------------------
CHANCES = ['新手首局必胜', '破产补助触发', '连输保护', '连赢抑制', '大额押注调控', '周末狂欢加成',
           '回归玩家福利', '奖池爆发']
table('DB_SystemChance', len(CHANCES), [
    C('Id', 'i32', '编号', seq()),
    C('Desc', 'str', '说明', cyc(CHANCES)),
    C('ChanceType', 'i32', '概率类型', lambda i, r, g: 1 + i % 4),
    C('Coin', 'i32', '金币阈值', lambda i, r, g: [0, 1000, 50000, 100000, 1000000, 0, 0, 5000000][i]),
    C('Rate', 'i32', '概率(万分比)', rnd(100, 5000, 100)),
])

# 57 DB_Task -----------------------------------------------------------------
TASKS = [  # (name, note, activity type, task type, target, game type)
    ('每日登录', '每日0点重置', 1, 1, 1, 0), ('完成3局斗地主', '', 1, 2, 3, 101),
    ('斗地主赢5局', '', 1, 3, 5, 101), ('炸金花赢3局', '', 1, 3, 3, 102),
    ('捕获100条鱼', '含特殊鱼', 1, 4, 100, 201), ('捕获1条BOSS', '', 1, 5, 1, 201),
    ('拉霸旋转50次', '', 1, 6, 50, 302), ('百人场下注10万', '只算有效下注', 1, 7, 100000, 401),
    ('分享游戏', '渠道包不显示', 1, 8, 1, 0), ('累计在线30分钟', '', 1, 9, 1800, 0),
    ('本周赢取1亿金币', '周一0点重置', 2, 10, 100000000, 0), ('本周捕获50条BOSS', '', 2, 5, 50, 201),
    ('本周充值任意金额', '', 2, 11, 1, 0), ('本周完成100局对局', '', 2, 2, 100, 0),
    ('累计赢取100亿金币', '成就任务，不重置', 3, 10, 10000000000, 0),
    ('累计捕获1万条鱼', '成就任务，不重置', 3, 4, 10000, 201),
    ('象棋胜利10局', '', 3, 3, 10, 501), ('VIP等级达到5', '', 3, 12, 5, 0),
]
table('DB_Task', len(TASKS), [
    C('Id', 'i32', '任务ID', seq(1001)),
    NOTE('备注', '任务名称(程序不读)', lambda i, r, g: TASKS[i][0]),
    NOTE('策划备注', '说明(程序不读)', lambda i, r, g: TASKS[i][1] or None),
    C('ActivityType', 'i32', '活动类型(1每日 2每周 3成就)', lambda i, r, g: TASKS[i][2]),
    C('TaskType', 'i32', '任务类型', lambda i, r, g: TASKS[i][3]),
    C('TargetTimes', 'i64', '目标次数', lambda i, r, g: TASKS[i][4]),
    C('FinishTimes', 'i64', '可完成次数', lambda i, r, g: 1 if TASKS[i][2] != 1 or i % 4 else 3),
    C('Award', 'map', '奖励(道具ID,数量;...)', lambda i, r, g: (
        [(10001, 5000 * TASKS[i][2] ** 3), (10005, TASKS[i][2])] if i % 3 else
        [(10001, 2000 * TASKS[i][2] ** 4), (10002, 5 * TASKS[i][2])] + ([(20001, 2)] if TASKS[i][5] == 201 else []))),
    C('GameType', 'i32', '游戏ID(0不限)', lambda i, r, g: TASKS[i][5]),
    C('Position', 'li32', '显示位置', lambda i, r, g: [1, 3] if TASKS[i][5] else [1] if i % 2 else None),
])

# 58 DB_ThirdPlatformGameMapping ---------------------------------------------
THIRD = [  # (system game, platform, third game id, desc, orientation, third id)
    (201, '星河游戏', 'xh_fish_001', '星河捕鱼·经典版', 1, 1),
    (202, '星河游戏', 'xh_fish_007', '星河捕鱼·深海版', 1, 1),
    (302, '星河游戏', '007', '星河财神', 1, 1),
    (301, '云端娱乐', 'YD-SLOT-1001', '云端水果机', 2, 2),
    (303, '云端娱乐', 'YD-SLOT-1002', '云端龙珠', 2, 2),
    (402, '蓝海互娱', '5001', '蓝海百家乐', 1, 3),
    (401, '蓝海互娱', '5002', '蓝海龙虎斗', 1, 3),
    (101, '蓝海互娱', '6001', '蓝海斗地主', 2, 3),
]
table('DB_ThirdPlatformGameMapping', len(THIRD), [
    C('Id', 'i32', '编号', seq()),
    C('SystemGameID', 'i32', '本平台游戏ID', lambda i, r, g: THIRD[i][0]),
    C('ThirdPlatformName', 'str', '三方平台名称', lambda i, r, g: THIRD[i][1]),
    C('ThirdGameID', 'str', '三方游戏ID', lambda i, r, g: THIRD[i][2]),
    C('Desc', 'str', '说明', lambda i, r, g: THIRD[i][3]),
    C('ScreenOrientationType', 'i32', '屏幕方向(1横屏 2竖屏)', lambda i, r, g: THIRD[i][4]),
    C('ThirdID', 'i32', '三方平台ID', lambda i, r, g: THIRD[i][5]),
])

# 59 DB_Tips -----------------------------------------------------------------
TIPS = [
    (None, '金币不足时可以在每日补助中领取救济金哦～'),
    ([101], '地主先出牌，农民要齐心协力才能获胜。'),
    ([101, 106], '打牌时保持网络畅通，断线会由系统托管。'),
    ([102], '闷牌可以让对手摸不清你的底细。'),
    ([103], '抢庄倍数越高，输赢也越大，请量力而行。'),
    ([201, 202], '使用冰冻卡后再攻击BOSS，成功率更高！'),
    ([201, 202], '炮台倍数越高，捕获大鱼的奖励越丰厚。'),
    ([302, 303], '连续出现三个免费符号即可触发免费游戏。'),
    ([401, 402, 403], '百人场下注前请留意路单走势。'),
    ([501], '象棋对局中途离开将被扣除积分。'),
    (None, '完成每日任务可获得大量金币和钻石奖励。'),
    (None, '升级VIP可解锁更多专属特权，快去看看吧！'),
]
table('DB_Tips', len(TIPS), [
    C('Id', 'i32', '编号', seq()),
    C('GameId', 'li32', '适用游戏ID(空为全部)', lambda i, r, g: TIPS[i][0]),
    C('Des', 'str', '提示内容', lambda i, r, g: TIPS[i][1]),
])

# 60 DB_VIP ------------------------------------------------------------------
VIP_NAMES = ['普通玩家', '青铜会员', '白银会员', '黄金会员', '铂金会员', '钻石会员', '星耀会员',
             '王者会员', '至尊会员', '传奇会员', '神话会员']
VIP_EXP = [0, 60, 300, 1000, 3000, 8000, 20000, 50000, 100000, 300000, 1000000]
table('DB_VIP', len(VIP_NAMES), [
    C('Id', 'i32', 'VIP等级', seq(0)),
    C('Name', 'str', '名称', cyc(VIP_NAMES)),
    C('Count', 'i32', '每日福利次数', lambda i, r, g: i),
    C('VipExp', 'i32', '所需VIP经验', cyc(VIP_EXP)),
    C('Privilege1', 'li32', '特权1:每日领取(金币|钻石)', lambda i, r, g: [i * 2000, i * 2] if i else None),
    C('Privilege2', 'li32', '特权2:解锁炮台', lambda i, r, g: [1001 + k for k in range(3, 9) if SKINS[k][2] and SKINS[k][2] <= i] or None),
    C('ShopId2', 'i32', '特权2商店ID', lambda i, r, g: 2000 + i if i else 0),
    C('Privilege3', 'li32', '特权3:专属表情', lambda i, r, g: list(range(301, 301 + i // 2)) or None),
    C('Privilege4', 'i32', '特权4:破产补助次数加成', lambda i, r, g: i // 3),
    C('Privilege5', 'i32', '特权5:商城折扣(百分比)', lambda i, r, g: 100 - i * 2),
    C('Privilege6', 'i32', '特权6:好友上限', lambda i, r, g: 50 + i * 10),
    C('Privilege7', 'map', '特权7:专属礼包(道具ID,数量;...)', lambda i, r, g: (
        [(10001, 10000 * i * i), (10002, 10 * i)] + ([(50003, i // 4)] if i >= 4 else [])) if i else None),
    C('Privilege7Price', 'i32', '特权7礼包价格(钻石)', lambda i, r, g: i * 30),
    C('ShopId7', 'i32', '特权7商店ID', lambda i, r, g: 7000 + i if i else 0),
    C('Privilege8', 'i32', '特权8:每日免费转盘次数', lambda i, r, g: (i + 1) // 2),
    C('Param', 'li32', '参数(金币|钻石|经验 加成百分比)', lambda i, r, g: [i * 2, i, i * 5]),
    C('RewardOutlineID', 'li32', '奖励概览文本ID', lambda i, r, g: [9000 + i * 10 + k for k in range(1 + i % 3)]),
    C('Award', 'map', '升级奖励(道具ID,数量;...)', lambda i, r, g: (
        [(10001, VIP_EXP[i] * 100), (10002, VIP_EXP[i] // 10)] if i < 9 else
        [(10001, VIP_EXP[i] * 100000), (50003, 5)]) if i else None),
    C('ParamName', 'lstr', '参数名称', lambda i, r, g: ['金币', '钻石', '经验']),
])


# ---------------------------------------------------------------------------
# Writing
# ---------------------------------------------------------------------------

def check_int(v, kind, where):
    if type(v) is not int:
        raise TypeError('%s: integer expected, got %r' % (where, v))
    lo, hi = (INT32_MIN, INT32_MAX) if kind in ('i32', 'li32') else (INT64_MIN, INT64_MAX)
    if not lo <= v <= hi:
        raise ValueError('%s: %d out of range for %s' % (where, v, kind))


def cell_value(col, v, where):
    """Return (is_number, value) for one cell, or None for an empty cell."""
    if v is None:
        return None
    kind = col.kind
    if kind in ('i32', 'i64'):
        check_int(v, kind, where)
        if abs(v) < EXACT_LIMIT:
            return True, v
        return False, str(v)
    if kind in ('li32', 'li64'):
        if isinstance(v, str):
            return False, v
        if not v:
            return None
        for x in v:
            check_int(x, kind, where)
        return False, '|'.join(str(x) for x in v)
    if kind == 'lstr':
        if isinstance(v, str):
            return False, v
        return (False, '|'.join(v)) if v else None
    if kind == 'map':
        if isinstance(v, str):
            return False, v
        pairs = list(v.items()) if isinstance(v, dict) else list(v)
        if not pairs:
            return None
        for k, x in pairs:
            check_int(k, 'i64', where)
            check_int(x, 'i64', where)
        return False, ';'.join('%d,%d' % kx for kx in pairs)
    if not isinstance(v, str):
        raise TypeError('%s: text expected, got %r' % (where, v))
    return (False, v) if v != '' else None


def build_rows(tab):
    rng = random.Random('%d:%s' % (SEED, tab.name))
    rows = []
    for i in range(tab.rows):
        row = {}
        for col in tab.cols:
            row[col.header] = col.gen(i, row, rng) if callable(col.gen) else col.gen
        rows.append([row[col.header] for col in tab.cols])
    return rows


def write_table(tab, out_dir):
    path = os.path.join(out_dir, tab.name + '.xlsx')
    wb = xlsxwriter.Workbook(path, {'strings_to_numbers': False,
                                    'strings_to_formulas': False,
                                    'strings_to_urls': False})
    wb.set_properties({'title': tab.name, 'author': 'config', 'created': CREATED})
    ws = wb.add_worksheet(tab.name)
    bold = wb.add_format({'bold': True})
    for c, col in enumerate(tab.cols):
        ws.write_string(0, c, col.header, bold)
        ws.write_string(1, c, col.desc)
        ws.set_column(c, c, max(10, min(40, 2 * len(col.desc))))
    for r, values in enumerate(build_rows(tab), start=2):
        if values[0] is None or values[0] == '':
            raise ValueError('%s row %d: column A must not be empty' % (tab.name, r + 1))
        for c, (col, v) in enumerate(zip(tab.cols, values)):
            cell = cell_value(col, v, '%s!%s%d' % (tab.name, col_letter(c), r + 1))
            if cell is None:
                continue
            is_number, value = cell
            if is_number:
                ws.write_number(r, c, value)
            else:
                ws.write_string(r, c, value)
    ws.freeze_panes(2, 1)
    wb.close()
    return path


def col_letter(c):
    s = ''
    c += 1
    while c:
        c, rem = divmod(c - 1, 26)
        s = chr(ord('A') + rem) + s
    return s


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--out', default=os.path.join(os.path.dirname(here), 'samples'),
                    help='output directory (default: samples/ next to tools/)')
    args = ap.parse_args(argv)
    assert len(TABLES) == 60 and len({t.name for t in TABLES}) == 60
    os.makedirs(args.out, exist_ok=True)
    total = 0
    for tab in TABLES:
        total += os.path.getsize(write_table(tab, args.out))
    print('wrote %d workbooks to %s (%d bytes)' % (len(TABLES), args.out, total))
    return 0


if __name__ == '__main__':
    sys.exit(main())
