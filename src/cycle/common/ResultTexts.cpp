/*
 * Gives the French sentence for a cycle's numeric result: codes 0 to 16 by position in a table,
 * three later ones by a test each, and what is left by a fallback that shows the bare number.
 */
#include "ResultTexts.h"

#include "ResultCodes.h"

QString AutreErreurLibelle(qint32 ret) {
    return QStringLiteral("Autre erreur lors du traitement : ") + QString::number(ret);
}

QString CycleResultText(qint32 ret) {
    static const char* const texts[] = {
        "Traitement effectué correctement.",
        "GUID non trouvé.",
        "Pas assez de place (base * 3).",
        "Erreur lors du shutdown de la base.",
        "Erreur lors du renommage du fichier ib",
        "Erreur lors de la validation de la base.",
        "Erreur lors du backup.",
        "Erreur lors de la restauration.",
        "Erreur lors du GFix de la base.",
        "Vérification non conforme.",
        "Erreur lors du restart de la base.",
        "Exception lors du traitement.",
        "Exception lors du traitement.",
        "Erreur à l'arrêt du Service TAVO.",
        "Erreur au redémarrage du Service TAVO.",
        "Erreur le Fichier .ib n'est pas présent.",
        "Fichier de Travail (TMP, NEW ou OLD) déjà présent.",
    };
    // Keeps the index inside the table, whose 17 entries follow the enum's order: NotEnoughSpace =
    // 2 reads the third. A code inserted in the middle would shift the texts after it. A negative
    // code fails the first test and ends in the fallback, as 99 does: "Autre erreur lors du
    // traitement : 99".
    if (ret >= Code(TCycleResult::Ok) && ret <= Code(TCycleResult::WorkFilePresent))
        return QString::fromUtf8(texts[ret]);
    if (ret == Code(TCycleResult::Interrupted))
        return QString::fromUtf8("Traitement interrompu, remise en état effectuée.");
    if (ret == Code(TCycleResult::RecoveryIncomplete))
        return QString::fromUtf8("Traitement interrompu, remise en état incomplète : voir le journal.");
    if (ret == Code(TCycleResult::OwnerNotCycleUser))
        return QString::fromUtf8("La base appartient à un autre utilisateur : renseigner IB_USER et "
                                 "IB_PASSWORD de son propriétaire dans la section du dossier.");
    return AutreErreurLibelle(ret);
}
