<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>CUpgradingWidget</name>
    <message>
        <source>MainWindow</source>
        <translation>Lumacast 升级</translation>
    </message>
    <message>
        <source>Lumacast installation wizard</source>
        <translation>Lumacast 安装向导</translation>
    </message>
    <message>
        <source>upgrading</source>
        <translation>正在升级，请稍候…</translation>
    </message>
    <message>
        <source>0%</source>
        <translation>0%</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>You need to contact our customer service to upgrade!</source>
        <translation>请联系我们的客服人员完成升级！</translation>
    </message>
    <message>
        <source>The temporary folder %1 cannot be used: %2</source>
        <translation>无法使用临时文件夹 %1：%2</translation>
    </message>
    <message>
        <source>Finishing the update, please wait...</source>
        <translation>正在完成升级，请稍候……</translation>
    </message>
    <message>
        <source>Not enough disk space: needs %1 MB, %2 MB free on %3</source>
        <translation>磁盘空间不足：需要 %1 MB，%3 上仅剩 %2 MB</translation>
    </message>
</context>
</TS>
